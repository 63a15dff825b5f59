#include "command_line.h"

#include "commands.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace ukeyctl {
namespace {

constexpr int kMaxTimeoutSeconds = 3600;

const QString kExitStatusText = QStringLiteral(
    "Exit status: 0 success; 1 refused or failed (no token, wrong password, denied by the\n"
    "bus policy, ...); 2 usage error; 3 daemon not running or no answer within the timeout.\n");

struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption timeout{QStringLiteral("timeout"), QString(), QStringLiteral("SECONDS")};
    QCommandLineOption passwordStdin{QStringLiteral("password-stdin")};
    QCommandLineOption yes{{QStringLiteral("y"), QStringLiteral("yes")}};
    QCommandLineOption verbose{{QStringLiteral("v"), QStringLiteral("verbose")}};
    QCommandLineOption json{QStringLiteral("json")};
};

// A user id names the user's record file and token application.
bool isUserName(const QString &user)
{
    return !user.isEmpty() && user != QLatin1String(".") && user != QLatin1String("..") &&
           !user.contains(QLatin1Char('/')) && !user.contains(QChar(0));
}

Outcome readTimeout(const QString &text, int &timeoutMs)
{
    bool number = false;
    const int seconds = text.toInt(&number);
    if (!number || seconds < 1 || seconds > kMaxTimeoutSeconds)
        return Outcome::usage(QStringLiteral("--timeout needs a whole number of seconds from 1 to ") +
                              QString::number(kMaxTimeoutSeconds) + QStringLiteral(", not '") +
                              text + QLatin1Char('\''));
    timeoutMs = seconds * 1000;
    return Outcome::success();
}

Outcome checkCommandOptions(const Command &command, const Invocation &invocation)
{
    if (invocation.passwordStdin && !(command.options & PasswordStdinOption))
        return Outcome::usage(QStringLiteral("--password-stdin does not apply to ") +
                              QLatin1String(command.name));
    if (invocation.yes && !(command.options & YesOption))
        return Outcome::usage(QStringLiteral("--yes does not apply to ") + QLatin1String(command.name));
    if (invocation.json && !(command.options & JsonOption))
        return Outcome::usage(QStringLiteral("--json does not apply to ") + QLatin1String(command.name));
    return Outcome::success();
}

Outcome readOperands(const Command &command, const QStringList &operands, Invocation &invocation)
{
    const QString name = QLatin1String(command.name);
    if (!command.operand) {
        if (!operands.isEmpty())
            return Outcome::usage(name + QStringLiteral(" takes no argument, got '") +
                                  operands.first() + QLatin1Char('\''));
        return Outcome::success();
    }
    if (operands.isEmpty())
        return Outcome::usage(name + QStringLiteral(" needs a USER"));
    if (operands.size() > 1)
        return Outcome::usage(name + QStringLiteral(" takes one USER, got also '") + operands[1] +
                              QLatin1Char('\''));
    if (!isUserName(operands.first()))
        return Outcome::usage(QStringLiteral("'") + operands.first() +
                              QStringLiteral("' is not a user name (empty, '.', '..' or with '/')"));
    invocation.user = operands.first();
    return Outcome::success();
}

QString commandUsage(const Command &command)
{
    QString line = QStringLiteral("usage: ukeyctl [--timeout SECONDS] [--verbose] ") +
                   QLatin1String(command.name);
    if (command.options & PasswordStdinOption)
        line += QStringLiteral(" [--password-stdin]");
    if (command.options & YesOption)
        line += QStringLiteral(" [--yes]");
    if (command.options & JsonOption)
        line += QStringLiteral(" [--json]");
    if (command.operand)
        line += QLatin1Char(' ') + QLatin1String(command.operand);
    return line + QLatin1Char('\n');
}

QString generalHelp()
{
    QString text = QStringLiteral(
        "usage: ukeyctl [OPTIONS] COMMAND [USER]\n"
        "\n"
        "Client of the UKey driver daemon (com.lirn.ukeyvevovodriver on the system bus):\n"
        "it drives the same dialogues as the host authentication framework.\n"
        "\n"
        "Commands:\n");
    for (const Command &command : allCommands()) {
        QString head = QLatin1String(command.name);
        if (command.operand)
            head += QLatin1Char(' ') + QLatin1String(command.operand);
        text += QStringLiteral("  %1 %2\n").arg(head, -14).arg(QLatin1String(command.summary));
    }
    text += QStringLiteral(
        "\n"
        "Options:\n"
        "  --timeout SECONDS  wait at most this long for each answer of the daemon (default 30)\n"
        "  --password-stdin   enroll, verify: read the password as one line of standard input\n"
        "  -y, --yes          reset: do not ask for confirmation\n"
        "  --json             doctor: one JSON object per check, for scripts\n"
        "  -v, --verbose      show every call to the daemon and every signal it sends\n"
        "  -h, --help         show this help; 'ukeyctl COMMAND --help' shows a command's help\n"
        "  --version          show the version\n"
        "\n"
        "Only root may use the daemon: the bus policy refuses every other user.\n");
    return text + kExitStatusText;
}

}  // namespace

Outcome parseCommandLine(const QStringList &arguments, Invocation &invocation)
{
    const Options options;
    QCommandLineParser parser;
    parser.addOptions({options.help, options.version, options.timeout, options.passwordStdin,
                       options.yes, options.verbose, options.json});
    if (!parser.parse(QStringList{QStringLiteral("ukeyctl")} + arguments))
        return Outcome::usage(parser.errorText());

    invocation.help = parser.isSet(options.help);
    invocation.version = parser.isSet(options.version);
    invocation.passwordStdin = parser.isSet(options.passwordStdin);
    invocation.yes = parser.isSet(options.yes);
    invocation.verbose = parser.isSet(options.verbose);
    invocation.json = parser.isSet(options.json);
    if (parser.isSet(options.timeout)) {
        const Outcome timeout = readTimeout(parser.value(options.timeout), invocation.timeoutMs);
        if (!timeout.ok())
            return timeout;
    }

    QStringList operands = parser.positionalArguments();
    if (operands.isEmpty())
        return invocation.help || invocation.version
                   ? Outcome::success()
                   : Outcome::usage(QStringLiteral("no command given"));
    invocation.command = operands.takeFirst();
    const Command *command = findCommand(invocation.command);
    if (!command)
        return Outcome::usage(QStringLiteral("unknown command '") + invocation.command +
                              QLatin1Char('\''));
    if (invocation.help)
        return Outcome::success();
    const Outcome optionCheck = checkCommandOptions(*command, invocation);
    if (!optionCheck.ok())
        return optionCheck;
    return readOperands(*command, operands, invocation);
}

QString helpText(const QString &commandName)
{
    const Command *command = findCommand(commandName);
    if (!command)
        return generalHelp();
    return commandUsage(*command) + QLatin1Char('\n') + QLatin1String(command->summary) +
           QStringLiteral(".\n\n") + QLatin1String(command->details) + QLatin1Char('\n') +
           kExitStatusText;
}

}  // namespace ukeyctl
