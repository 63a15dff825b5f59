// Parsing ukeyctl's command line, checking its operands and options, and the help texts.
#include "command_line.h"

#include "commands.h"
#include "texts.h"
#include "usb_devices.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace ukeyctl {
namespace {

// Upper bound for readTimeout. At most 3600 seconds gives at most 3,600,000 ms, so the
// multiplication by 1000 there stays far inside int range.
constexpr int kMaxTimeoutSeconds = 3600;

// The words of QCommandLineParser's own errors, which it translates through
// the installed catalog like ukeyctl's texts.
[[maybe_unused]] const char *const kParserErrors[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown option '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown options: %1."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Missing value after '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unexpected value after '%1'."),
};

// Both the general help and every command's help end with this text, so the exit status table
// reads the same in each.
QString exitStatusText()
{
    return UsageText::tr("Exit status: 0 success; 1 refused or failed (no token, wrong password, denied by the\n"
                         "bus policy, ...); 2 usage error; 3 daemon not running or no answer within the timeout.\n");
}

// parseCommandLine builds one of these per call and registers all ten options for every command;
// which ones a command accepts is checked afterwards by checkCommandOptions. Only timeout and
// library have a value name, so only they take a value; the others are flags. The descriptions are
// empty because the help is built by generalHelp and commandUsage, not by the parser.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption timeout{QStringLiteral("timeout"), QString(), QStringLiteral("SECONDS")};
    QCommandLineOption passwordStdin{QStringLiteral("password-stdin")};
    QCommandLineOption yes{{QStringLiteral("y"), QStringLiteral("yes")}};
    QCommandLineOption verbose{{QStringLiteral("v"), QStringLiteral("verbose")}};
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption library{QStringLiteral("library"), QString(), QStringLiteral("PATH")};
    QCommandLineOption remove{QStringLiteral("remove")};
    QCommandLineOption force{QStringLiteral("force")};
};

// A user id names the user's record file and token application.
bool isUserName(const QString &user)
{
    // Refuses the empty name, "." and "..", and any name holding a '/' or a NUL character. Every
    // other string passes, including one with spaces.
    return !user.isEmpty() && user != QLatin1String(".") && user != QLatin1String("..")
           && !user.contains(QLatin1Char('/')) && !user.contains(QChar(0));
}

// toInt clears number for text that is not a whole number, such as "2.5" or "10s", so those fail
// like "0" or "3601". On failure timeoutMs is left as it was. For example, "90" gives 90000.
Outcome readTimeout(const QString &text, int &timeoutMs)
{
    bool number = false;
    const int seconds = text.toInt(&number);
    if (!number || seconds < 1 || seconds > kMaxTimeoutSeconds)
        return Outcome::usage(UsageText::tr("--timeout needs a whole number of seconds from 1 to %1, not '%2'")
                                  .arg(QString::number(kMaxTimeoutSeconds), text));
    timeoutMs = seconds * 1000;
    return Outcome::success();
}

// Builds a usage outcome such as "--json does not apply to enroll".
Outcome notApplying(const char *option, const Command &command)
{
    return Outcome::usage(
        UsageText::tr("%1 does not apply to %2").arg(QLatin1String(option), QLatin1String(command.name)));
}

// Compares each option that was given with the command's option bits, in this fixed order, and
// reports only the first mismatch. --timeout, --verbose, --help and --version are not checked, so
// every command accepts them. --library counts as given only when its value is non-empty;
// parseCommandLine has already refused an empty one.
Outcome checkCommandOptions(const Command &command, const Invocation &invocation)
{
    if (invocation.passwordStdin && !(command.options & PasswordStdinOption))
        return notApplying("--password-stdin", command);
    if (invocation.yes && !(command.options & YesOption))
        return notApplying("--yes", command);
    if (invocation.json && !(command.options & JsonOption))
        return notApplying("--json", command);
    if (!invocation.library.isEmpty() && !(command.options & LibraryOption))
        return notApplying("--library", command);
    if (invocation.remove && !(command.options & RemoveOption))
        return notApplying("--remove", command);
    if (invocation.force && !(command.options & ForceOption))
        return notApplying("--force", command);
    return Outcome::success();
}

// A USB device's vendor and product ids, VVVV:PPPP.
Outcome readUsbIds(const Command &command, const QStringList &operands, Invocation &invocation)
{
    const QString name = QLatin1String(command.name);
    if (operands.isEmpty())
        return Outcome::usage(
            GrantText::tr("%1 needs VVVV:PPPP, the USB device's vendor and product ids (lsusb shows them)").arg(name));
    if (operands.size() > 1)
        return Outcome::usage(GrantText::tr("%1 takes one VVVV:PPPP, got also '%2'").arg(name, operands[1]));
    if (!parseUsbIds(operands.first(), invocation.vendor, invocation.product))
        return Outcome::usage(GrantText::tr("'%1' is not VVVV:PPPP: four hexadecimal digits each, as lsusb shows them")
                                  .arg(operands.first()));
    return Outcome::success();
}

// A null command.operand means the command takes no operand at all. The operand "USER" selects the
// user-name check, and any other operand name is handled by readUsbIds. For example, "list alice
// bob" fails with "list takes one USER, got also 'bob'".
Outcome readOperands(const Command &command, const QStringList &operands, Invocation &invocation)
{
    const QString name = QLatin1String(command.name);
    if (!command.operand) {
        if (!operands.isEmpty())
            return Outcome::usage(UsageText::tr("%1 takes no argument, got '%2'").arg(name, operands.first()));
        return Outcome::success();
    }
    // qstrcmp compares the text of the C strings, not the pointers.
    if (qstrcmp(command.operand, "USER") != 0)
        return readUsbIds(command, operands, invocation);
    if (operands.isEmpty())
        return Outcome::usage(UsageText::tr("%1 needs a USER").arg(name));
    if (operands.size() > 1)
        return Outcome::usage(UsageText::tr("%1 takes one USER, got also '%2'").arg(name, operands[1]));
    if (!isUserName(operands.first()))
        return Outcome::usage(
            UsageText::tr("'%1' is not a user name (empty, '.', '..' or with '/')").arg(operands.first()));
    invocation.user = operands.first();
    return Outcome::success();
}

// Lists only the options the command's bits allow, always in this order, then its operand. For
// check-library this gives "ukeyctl [--timeout SECONDS] [--verbose] check-library [--library PATH]
// [--yes] [--json]".
QString commandUsage(const Command &command)
{
    // The command line itself stays untranslated; only the "usage: %1" frame goes through tr.
    QString line = QStringLiteral("ukeyctl [--timeout SECONDS] [--verbose] ") + QLatin1String(command.name);
    if (command.options & PasswordStdinOption)
        line += QStringLiteral(" [--password-stdin]");
    if (command.options & LibraryOption)
        line += QStringLiteral(" [--library PATH]");
    if (command.options & YesOption)
        line += QStringLiteral(" [--yes]");
    if (command.options & JsonOption)
        line += QStringLiteral(" [--json]");
    if (command.options & RemoveOption)
        line += QStringLiteral(" [--remove]");
    if (command.options & ForceOption)
        line += QStringLiteral(" [--force]");
    if (command.operand)
        line += QLatin1Char(' ') + QLatin1String(command.operand);
    return UsageText::tr("usage: %1").arg(line) + QLatin1Char('\n');
}

// "  --yes  what it does", the descriptions in one column.
QString optionLine(const char *option, const QString &description)
{
    // A field width of -18 left-aligns the option and pads it with spaces to 18 characters. The
    // longest option here, "--timeout SECONDS", has 17, so every description starts at the same
    // column.
    return QStringLiteral("  %1 %2\n").arg(QLatin1String(option), -18).arg(description);
}

// A command's summary or details in the administrator's language.
QString commandText(const Command &command, const char *text)
{
    // The lookup finds a translation only if textContext names the same context that the table's
    // QT_TRANSLATE_NOOP marks gave the string.
    return QCoreApplication::translate(command.textContext, text);
}

QString generalHelp()
{
    // The commands appear in the order of allCommands.
    QString text = UsageText::tr("usage: %1").arg(QStringLiteral("ukeyctl [OPTIONS] COMMAND [USER]"))
                   + QStringLiteral("\n\n")
                   + UsageText::tr("Client of the UKey driver daemon (com.lirn.ukeyvevovodriver on the system bus):\n"
                                   "it drives the same dialogues as the host authentication framework.\n")
                   + QLatin1Char('\n') + UsageText::tr("Commands:") + QLatin1Char('\n');
    for (const Command &command : allCommands()) {
        QString head = QLatin1String(command.name);
        if (command.operand)
            head += QLatin1Char(' ') + QLatin1String(command.operand);
        // The field width pads but never cuts. "grant-device VVVV:PPPP" has 22 characters, more
        // than 14, so its summary starts further right than the others.
        text += QStringLiteral("  %1 %2\n").arg(head, -14).arg(commandText(command, command.summary));
    }
    text +=
        QLatin1Char('\n') + UsageText::tr("Options:") + QLatin1Char('\n')
        + optionLine("--timeout SECONDS",
                     UsageText::tr("wait at most this long for each answer of the daemon (default 30)"))
        + optionLine("--password-stdin",
                     UsageText::tr("enroll, verify: read the password as one line of standard input"))
        + optionLine("-y, --yes", UsageText::tr("reset, check-library: do not ask for confirmation"))
        + optionLine("--json", UsageText::tr("doctor, check-library: the report as JSON, for scripts"))
        + optionLine("--library PATH", UsageText::tr("check-library: the token library to check (default: the "
                                                     "daemon's)"))
        + optionLine("--remove", GrantText::tr("grant-device: take the device's line away"))
        + optionLine("--force",
                     GrantText::tr("grant-device: grant a keyboard, a hub, storage or a network adapter all the same"))
        + optionLine("-v, --verbose", UsageText::tr("show every call to the daemon and every signal it sends"))
        + optionLine("-h, --help", UsageText::tr("show this help; 'ukeyctl COMMAND --help' shows a command's help"))
        + optionLine("--version", UsageText::tr("show the version")) + QLatin1Char('\n')
        + UsageText::tr("Only root may use the daemon: the bus policy refuses every other user.\n");
    return text + exitStatusText();
}

} // namespace

// Options may stand before or after the command, because the parser separates them from positional
// arguments. The checks run in this order: parser errors, an empty --library, --timeout, the
// command, then the options and operands it allows. The first failure returns, so the invocation
// may be only partly filled.
Outcome parseCommandLine(const QStringList &arguments, Invocation &invocation)
{
    const Options options;
    QCommandLineParser parser;
    parser.addOptions({options.help, options.version, options.timeout, options.passwordStdin, options.yes,
                       options.verbose, options.json, options.library, options.remove, options.force});
    // QCommandLineParser::parse takes the first element as the program name and skips it, so one
    // is put in front of the arguments.
    if (!parser.parse(QStringList{QStringLiteral("ukeyctl")} + arguments))
        return Outcome::usage(parser.errorText());

    invocation.help = parser.isSet(options.help);
    invocation.version = parser.isSet(options.version);
    invocation.passwordStdin = parser.isSet(options.passwordStdin);
    invocation.yes = parser.isSet(options.yes);
    invocation.verbose = parser.isSet(options.verbose);
    invocation.json = parser.isSet(options.json);
    invocation.library = parser.value(options.library);
    // "--library=" gives an empty value, which the parser accepts. Without this check,
    // checkCommandOptions would treat it as if --library had not been given.
    if (parser.isSet(options.library) && invocation.library.isEmpty())
        return Outcome::usage(UsageText::tr("--library needs a PATH"));
    invocation.remove = parser.isSet(options.remove);
    invocation.force = parser.isSet(options.force);
    // Without --timeout, timeoutMs keeps the default set in Invocation.
    if (parser.isSet(options.timeout)) {
        const Outcome timeout = readTimeout(parser.value(options.timeout), invocation.timeoutMs);
        if (!timeout.ok())
            return timeout;
    }

    QStringList operands = parser.positionalArguments();
    // --help or --version alone succeeds with command left empty; anything else needs a command.
    if (operands.isEmpty())
        return invocation.help || invocation.version ? Outcome::success()
                                                     : Outcome::usage(UsageText::tr("no command given"));
    // The first positional argument is the command; the rest are its operands.
    invocation.command = operands.takeFirst();
    const Command *command = findCommand(invocation.command);
    if (!command)
        return Outcome::usage(UsageText::tr("unknown command '%1'").arg(invocation.command));
    // With --help and a known command, options and operands are not checked, so "ukeyctl enroll
    // --help --json" still succeeds. An unknown command is refused even with --help.
    if (invocation.help)
        return Outcome::success();
    const Outcome optionCheck = checkCommandOptions(*command, invocation);
    if (!optionCheck.ok())
        return optionCheck;
    return readOperands(*command, operands, invocation);
}

// An empty or unknown name yields the general help. A command's help is its usage line, its
// summary turned into a sentence, its details and the exit status table.
QString helpText(const QString &commandName)
{
    const Command *command = findCommand(commandName);
    if (!command)
        return generalHelp();
    return commandUsage(*command) + QLatin1Char('\n')
           + UsageText::tr("%1.", "a command's summary as a sentence").arg(commandText(*command, command->summary))
           + QStringLiteral("\n\n") + commandText(*command, command->details) + QLatin1Char('\n') + exitStatusText();
}

} // namespace ukeyctl
