// ukeyctl's commands (status, enroll, verify, list, delete, reset), each as calls to the daemon and the words that
// report it.
#include "commands.h"

#include "check_library/check_library.h"
#include "dialogue.h"
#include "doctor/doctor.h"
#include "driver_client.h"
#include "grant_device.h"
#include "password_input.h"
#include "pin_check.h"
#include "terminal.h"
#include "texts.h"

#include <QVariant>

#include <stdio.h>
#include <unistd.h>

namespace ukeyctl {
namespace {

// The line is converted to the locale's 8-bit encoding. The flush pushes it out at once, so it is
// not held in stdout's buffer when output goes to a pipe or file.
void printLine(const QString &line)
{
    printf("%s\n", line.toLocal8Bit().constData());
    fflush(stdout);
}

// "daemon: running" is printed only after getDeviceCount has answered; a failed call returns its
// own outcome instead. With no token the command fails, which gives exit 1. An empty label is
// still a success. The final token line is carried in the outcome's message and is not printed
// here.
Outcome runStatus(DriverClient &client, const Invocation &)
{
    QVariant count;
    const Outcome counted = client.call(QStringLiteral("getDeviceCount"), {}, &count);
    if (!counted.ok())
        return counted;
    printLine(CommandText::tr("daemon: running"));
    if (count.toInt() == 0) {
        printLine(CommandText::tr("token: none"));
        return Outcome::failed(CommandText::tr("no token plugged in"));
    }
    QVariant label;
    const Outcome named = client.call(QStringLiteral("getDeviceName"), {}, &label);
    if (!named.ok())
        return named;
    if (label.toString().isEmpty())
        return Outcome::success(CommandText::tr("token: plugged in (its label could not be read)"));
    return Outcome::success(CommandText::tr("token: plugged in, label \"%1\"").arg(label.toString()));
}

// The password input is prepared first, so if that fails nothing is sent to the daemon. The
// dialogue starts only after requireToken has found a token.
Outcome runEnroll(DriverClient &client, const Invocation &invocation)
{
    PasswordInput input(invocation.passwordStdin);
    Outcome outcome = input.prepare();
    if (!outcome.ok())
        return outcome;
    if (!(outcome = requireToken(client)).ok())
        return outcome;
    return runDialogue(client, enrolmentDialogue(), invocation.user, input);
}

// Without a record on the host the daemon refuses every password; saying so
// is clearer than "wrong password".
Outcome requireEnrolment(DriverClient &client, const QString &user)
{
    QVariant features;
    const Outcome listed = client.call(QStringLiteral("listfingers"), {user}, &features);
    if (!listed.ok())
        return listed;
    if (features.toStringList().isEmpty())
        return Outcome::failed(CommandText::tr("%1 is not enrolled on this host").arg(user));
    return Outcome::success();
}

// Checks run in this order: password input, token, enrolment on the host, then the dialogue. Each
// one returns on failure before the next starts.
Outcome runVerify(DriverClient &client, const Invocation &invocation)
{
    PasswordInput input(invocation.passwordStdin);
    Outcome outcome = input.prepare();
    if (!outcome.ok())
        return outcome;
    if (!(outcome = requireToken(client)).ok())
        return outcome;
    if (!(outcome = requireEnrolment(client, invocation.user)).ok())
        return outcome;
    outcome = runDialogue(client, verificationDialogue(), invocation.user, input);
    const Outcome refused = wrongPassword();
    // A wrong password is recognised only when both status and message equal wrongPassword()'s
    // outcome. Only then does withPinState add the PIN's state; every other outcome is returned
    // unchanged.
    if (outcome.status == refused.status && outcome.message == refused.message)
        return withPinState(outcome, invocation.user);
    return outcome;
}

// Prints each enrolled feature name on its own line. An empty list fails, giving exit 1, with no
// output on stdout.
Outcome runList(DriverClient &client, const Invocation &invocation)
{
    QVariant features;
    const Outcome listed = client.call(QStringLiteral("listfingers"), {invocation.user}, &features);
    if (!listed.ok())
        return listed;
    const QStringList names = features.toStringList();
    if (names.isEmpty())
        return Outcome::failed(CommandText::tr("%1 has no enrolment on this host").arg(invocation.user));
    for (const QString &name : names)
        printLine(name);
    return Outcome::success();
}

// Deletion and reset connect the token themselves and report with restStatus;
// without a token they say nothing at all.
Outcome wipe(DriverClient &client, const QString &method, const QVariantList &args, const QString &done,
             const QString &refused)
{
    // The call can succeed and still leave nothing done, so the outcome is decided by the signals
    // collected from the daemon.
    const Outcome called = client.call(method, args);
    if (!called.ok())
        return called;
    // The first restStatus signal decides: code 0 gives done and any other code gives refused.
    // Later restStatus signals are ignored. With no restStatus at all, the token is taken as not
    // opened.
    for (const DriverSignal &signal : client.takeSignals()) {
        if (signal.name == QLatin1String("restStatus"))
            return signal.code() == 0 ? Outcome::success(done) : Outcome::failed(refused);
    }
    return Outcome::failed(CommandText::tr("the daemon could not open the token; nothing was deleted"));
}

Outcome runDelete(DriverClient &client, const Invocation &invocation)
{
    // Without a token the command stops here, before deleteAllFeatureByUserId is called.
    const Outcome token = requireToken(client);
    if (!token.ok())
        return token;
    const QString &user = invocation.user;
    return wipe(client, QStringLiteral("deleteAllFeatureByUserId"), {user},
                CommandText::tr("enrolment of %1 deleted").arg(user),
                CommandText::tr("the token refused to delete the enrolment of %1").arg(user));
}

// The prompt goes to stderr, so stdout carries only results. The answer is trimmed and
// lower-cased, so " YES " is accepted while "yep", an empty line or end of input count as no.
bool confirmReset()
{
    fprintf(stderr, "%s ",
            CommandText::tr("Delete every enrolment, on the token and on this host? [y/N]").toLocal8Bit().constData());
    fflush(stderr);
    QByteArray answer;
    const LineRead read = readLine(STDIN_FILENO, answer);
    if (read != LineRead::Line || !isatty(STDIN_FILENO))
        fprintf(stderr, "\n"); // a terminal has echoed the line end already
    const QByteArray word = answer.trimmed().toLower();
    return read == LineRead::Line && (word == "y" || word == "yes");
}

// The token is checked before the question, so no one is asked to confirm a reset that could not
// run. --yes skips the question.
Outcome runReset(DriverClient &client, const Invocation &invocation)
{
    const Outcome token = requireToken(client);
    if (!token.ok())
        return token;
    if (!invocation.yes && !confirmReset())
        return Outcome::failed(CommandText::tr("reset not confirmed; nothing was deleted"));
    return wipe(client, QStringLiteral("resetDevice"), {0}, CommandText::tr("token reset: every enrolment deleted"),
                CommandText::tr("reset failed: the token refused to list or delete its enrolments"));
}

} // namespace

// The table is built once, on the first call, and is never changed afterwards, so the pointers
// findCommand returns stay valid for the whole run. Its order is the order of the general help.
// The first six entries give a function that takes the DriverClient. Doctor, check-library and
// grant-device give nullptr there and their own function in the following field. Grant-device also
// names the context "grant_device", matching its QT_TRANSLATE_NOOP marks.
const std::vector<Command> &allCommands()
{
    // The summaries and details are translated where the help prints them.
    static const std::vector<Command> commands = {
        {"status", nullptr, NoOption,
         QT_TRANSLATE_NOOP("usage", "whether the daemon runs, whether a token is plugged in, and its label"),
         QT_TRANSLATE_NOOP("usage", "Exits 1 when no token is plugged in.\n"), runStatus},
        {"enroll", "USER", PasswordStdinOption,
         QT_TRANSLATE_NOOP("usage", "enrol USER with a new password (6 to 20 characters) as PIN on the token"),
         QT_TRANSLATE_NOOP("usage", "Shows the daemon's prompt and reads the password without echo from the terminal,\n"
                                    "twice, or once from standard input with --password-stdin. The token takes one\n"
                                    "enrolment: the daemon refuses (subcode 2) when it already holds one or USER is\n"
                                    "already enrolled on this host.\n"),
         runEnroll},
        {"verify", "USER", PasswordStdinOption,
         QT_TRANSLATE_NOOP("usage", "check a password against USER's PIN on the token"),
         QT_TRANSLATE_NOOP("usage",
                           "Shows the daemon's prompt and reads the password without echo from the terminal,\n"
                           "or from standard input with --password-stdin. Exits 1 on a wrong password, saying\n"
                           "how many tries the PIN has left: every wrong password spends one, and the right\n"
                           "one gives them back. Exits 4 when the wrong passwords have locked the PIN, which\n"
                           "then refuses even the right one; the way back is to enrol USER again (ukeyctl\n"
                           "delete USER, then ukeyctl enroll USER).\n"),
         runVerify},
        {"list", "USER", NoOption, QT_TRANSLATE_NOOP("usage", "the features enrolled for USER, one a line"),
         QT_TRANSLATE_NOOP("usage", "Exits 1 when USER has none.\n"), runList},
        {"delete", "USER", NoOption,
         QT_TRANSLATE_NOOP("usage", "delete USER's enrolment, on the token and on this host"),
         QT_TRANSLATE_NOOP("usage", "Other users' enrolments stay.\n"), runDelete},
        {"reset", nullptr, YesOption,
         QT_TRANSLATE_NOOP("usage", "delete every enrolment, on the token and on this host"),
         QT_TRANSLATE_NOOP("usage", "Asks for confirmation on standard input unless --yes is given.\n"), runReset},
        {"doctor", nullptr, JsonOption,
         QT_TRANSLATE_NOOP("usage", "check everything the token login depends on, and say how to mend what is wrong"),
         QT_TRANSLATE_NOOP("usage",
                           "Checks, in order, the daemon's unit, the bus policy, the token library, its entry\n"
                           "points, the daemon's journal, the token, the presence marker, the framework's\n"
                           "database, the data directory, the enrolments and the prompt language. Prints one\n"
                           "line per check, ok, problem or cannot tell, and for a problem the fix; with --json,\n"
                           "one object per check (name, verdict, detail, fix). Needs no running daemon, changes\n"
                           "nothing and asks for no password. Exits 0 when no check found a problem, 1 otherwise.\n"),
         nullptr, runDoctor},
        {"check-library", nullptr, YesOption | JsonOption | LibraryOption,
         QT_TRANSLATE_NOOP("usage", "qualify a token library with a plugged-in token, call by call"),
         QT_TRANSLATE_NOOP("usage",
                           "Runs, in the library's helper as the daemon starts it, every call the driver makes:\n"
                           "SKF_EnumDev with a small and a large buffer, SKF_ConnectDev, SKF_GetDevInfo, the\n"
                           "device authentication, and on a scratch application of its own (lirn-check-HEX)\n"
                           "SKF_CreateApplication, SKF_OpenApplication, SKF_VerifyPIN with the right PIN, a\n"
                           "wrong one and the right one again (SKF_GetPINInfo around them),\n"
                           "SKF_EnumApplication and SKF_DeleteApplication. Prints each call's code and time,\n"
                           "the quirks the driver meets and a verdict; with --json, all of it for a bug\n"
                           "report. Touches no other application, asks before it creates its own (unless\n"
                           "--yes) and deletes it on every way out; one left by an earlier run is deleted\n"
                           "and named. Runs beside the daemon; root only. The report holds no PIN.\n"
                           "Exits 0: works; 1: works, with quirks the driver meets; 2: does not work with\n"
                           "this driver; 3: no library, no token, a busy token, or not run.\n"),
         nullptr, runCheckLibrary},
        {"grant-device", "VVVV:PPPP", RemoveOption | ForceOption,
         QT_TRANSLATE_NOOP("grant_device", "give the USB device VVVV:PPPP to the token library as a token"),
         QT_TRANSLATE_NOOP("grant_device",
                           "For a token that the package's list does not name: writes the line that tags the\n"
                           "device with those vendor and product ids (lsusb shows them) to\n"
                           "/etc/udev/rules.d/59-lirn-ukey-token.rules, or keeps it if it is there, has udev\n"
                           "read its rules again and applies them to such a device plugged in, whose event\n"
                           "makes the daemon look for the token again. With --remove, takes the line away and\n"
                           "gives the device's nodes back. Refuses a device with a keyboard, hub, storage or\n"
                           "network interface unless --force is given: the token library could then read what\n"
                           "is typed, reset the devices behind a hub, read disks or send packets. Root only;\n"
                           "ukeyctl doctor lists the devices that could be the token.\n"),
         nullptr, runGrantDevice, "grant_device"},
    };
    // The same static vector is returned on every call.
    return commands;
}

// A linear, case-sensitive search for an exact name; "Status" or "stat" finds nothing and returns
// nullptr.
const Command *findCommand(const QString &name)
{
    for (const Command &command : allCommands()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

} // namespace ukeyctl
