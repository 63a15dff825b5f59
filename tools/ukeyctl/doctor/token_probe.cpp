// The test-load's child: the library loaded as the unit loads it, its tokens, applications and PIN states read, and
// each finding written to the parent line by line.
#include "token_probe.h"

#include "../texts.h" // by its path, for lupdate
#include "unit_confinement.h"

#include "../fenced_library.h"
#include "skf/loader_lines.h"

#include "skf/called_entry_points.h"
#include "skf/name_list.h"
#include "skf/skf.h"
#include "skf/skf_api.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace ukeyctl {
namespace {

// ------------------------------------------------------------ the child
//
// It reports on standard output, one line at a time, so that what it wrote
// before a stall reaches ukeyctl:
//   protection HOW | no-protection WHY | namespaces-failed WHY
//   walls WHAT HOLDS (as the helper says) | unconfined WHAT COULD NOT BE APPLIED
//   calling NAME, then returned NAME CODE (NAME "dlopen": loaded | load-failed WHY)
//   unanswered NAME: the helper did not answer NAME (it died, or found the
//   library built for a 64-bit ULONG: the daemon's line on standard error says which)
//   missing NAME | token HEX | application HEX
//   pin-of HEX, the calls that read its PIN, then pin MAX LEFT

void say(const char *word, const QByteArray &text = QByteArray())
{
    printf("%s%s%s\n", word, text.isEmpty() ? "" : " ", text.constData());
}

void say(const char *word, const QString &text)
{
    say(word, text.toLocal8Bit());
}

// Calls an entry point between the lines that tell where a stall happened;
// false when the helper gave no answer of the library's (nothing more is
// asked then).
template <typename Call>
bool traced(const char *name, Call call, ULONG *code = nullptr)
{
    say("calling", QByteArray(name));
    const ULONG rc = call();
    if (!skf::lastCallAnswered()) {
        say("unanswered", QByteArray(name));
        return false;
    }
    say("returned", QByteArray(name) + ' ' + QByteArray::number(uint(rc)));
    if (code)
        *code = rc;
    return true;
}

void listNames(const char *word, const char *names, size_t size)
{
    for (const std::string &name : skf::parseNameList(names, size))
        say(word, QByteArray(name.data(), int(name.size())).toHex());
}

// The user PIN's tries of each application, read without spending one:
// SKF_GetPINInfo on the application, opened and closed again. A library
// without SKF_GetPINInfo (named missing already) is not asked.
bool readPinStates(DEVHANDLE device, const std::vector<std::string> &applications)
{
    if (!SkfApi.SKF_GetPINInfo)
        return true;
    for (std::string name : applications) {
        say("pin-of", QByteArray(name.data(), int(name.size())).toHex());
        HAPPLICATION application = nullptr;
        ULONG opened = 0;
        if (!traced(
                "SKF_OpenApplication", [&] { return SkfApi.SKF_OpenApplication(device, &name[0], &application); },
                &opened))
            return false;
        if (opened != SAR_OK || !application)
            continue;
        ULONG maxTries = 0, triesLeft = 0;
        BOOL defaultPin = FALSE;
        ULONG read = 0;
        const bool answered = traced(
            "SKF_GetPINInfo",
            [&] { return SkfApi.SKF_GetPINInfo(application, ULONG(USER_TYPE), &maxTries, &triesLeft, &defaultPin); },
            &read);
        if (!answered || !traced("SKF_CloseApplication", [&] { return SkfApi.SKF_CloseApplication(application); }))
            return false;
        if (read == SAR_OK)
            say("pin", QByteArray::number(uint(maxTries)) + ' ' + QByteArray::number(uint(triesLeft)));
    }
    return true;
}

// The tokens, then the first token's applications and their PINs on a
// connection of its own that is closed again, through the daemon's entry
// points: the helper measures what the library writes, as it does for the
// daemon.
void listTokens()
{
    char tokens[skf::kNameListSize] = {};
    ULONG size = sizeof tokens;
    ULONG enumerated = 0;
    if (!traced(
            "SKF_EnumDev", [&] { return SkfApi.SKF_EnumDev(TRUE, tokens, &size); }, &enumerated)
        || enumerated != SAR_OK)
        return;
    listNames("token", tokens, sizeof tokens);
    std::vector<std::string> names = skf::parseNameList(tokens, sizeof tokens);
    if (names.empty())
        return;
    DEVHANDLE device = nullptr;
    ULONG connected = 0;
    if (!traced(
            "SKF_ConnectDev", [&] { return SkfApi.SKF_ConnectDev(&names.front()[0], &device); }, &connected)
        || connected != SAR_OK || !device)
        return;
    char applications[skf::kNameListSize] = {};
    ULONG applicationsSize = sizeof applications;
    ULONG listed = 0;
    if (!traced(
            "SKF_EnumApplication", [&] { return SkfApi.SKF_EnumApplication(device, applications, &applicationsSize); },
            &listed))
        return;
    if (listed == SAR_OK) {
        listNames("application", applications, sizeof applications);
        if (!readPinStates(device, skf::parseNameList(applications, sizeof applications)))
            return;
    }
    traced("SKF_DisConnectDev", [&] { return SkfApi.SKF_DisConnectDev(device); });
}

// Confines this process as the unit confines the daemon, before the helper
// starts: it inherits the namespaces and the memory protection. The helper
// takes its user and walls itself, as the daemon's does.
void confine(pid_t daemonPid, bool denyWriteExecute)
{
    if (daemonPid > 0) {
        const QString failure = joinNamespacesOf(daemonPid);
        if (!failure.isEmpty())
            say("namespaces-failed", failure);
    }
    if (denyWriteExecute) {
        QString how;
        const QString failure = ukeyctl::denyWriteExecute(&how);
        say(failure.isEmpty() ? "protection" : "no-protection", failure.isEmpty() ? how : failure);
    }
}

// ------------------------------------------------------------ the parent

// The calls whose failure loses nothing the survey reports.
bool onlyCloses(const QString &entryPoint)
{
    return entryPoint == QLatin1String("SKF_DisConnectDev") || entryPoint == QLatin1String("SKF_CloseApplication");
}

void noteSetupFailure(ProbeResult &result, const QString &failure)
{
    result.setup += (result.setup.isEmpty() ? QString() : QStringLiteral("; ")) + failure;
}

ProbeResult readReport(const QByteArray &report)
{
    ProbeResult result;
    QString calling;
    for (const QByteArray &line : report.split('\n')) {
        const int space = line.indexOf(' ');
        const QByteArray word = space < 0 ? line : line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
        const QString text = QString::fromLocal8Bit(rest);
        if (word == "protection") {
            result.protection = text;
        } else if (word == "no-protection") {
            noteSetupFailure(result, text);
        } else if (word == "namespaces-failed") {
            noteSetupFailure(result, DoctorText::tr("cannot enter the daemon's namespaces: %1").arg(text));
        } else if (word == "identity-failed") {
            noteSetupFailure(result, DoctorText::tr("cannot take the token library's user: %1").arg(text));
        } else if (word == "walls") {
            result.walls = text;
        } else if (word == "unconfined") {
            result.unconfined = text;
        } else if (word == "calling") {
            calling = text;
            result.listed = result.listed || text == QLatin1String("SKF_EnumDev");
        } else if (word == "loaded") {
            result.loaded = true;
            calling.clear();
        } else if (word == "load-failed") {
            result.loadError = text;
            calling.clear();
        } else if (word == "missing") {
            result.missing << text;
        } else if (word == "unanswered") {
            calling = text;
        } else if (word == "returned") {
            calling.clear();
            const QString name = text.section(QLatin1Char(' '), 0, 0);
            const ULONG code = text.section(QLatin1Char(' '), 1).toULong();
            if (code == SAR_OK)
                continue;
            const QString failed =
                DoctorText::tr("%1 failed with code %2 (0x%3)")
                    .arg(name, QString::number(code), QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')));
            if (name == QLatin1String("SKF_EnumDev"))
                result.tokens.failure = failed;
            else if (onlyCloses(name))
                continue;
            else if (!result.tokens.pins.empty())
                result.tokens.pins.back().failure = failed;
            else
                result.tokens.applicationsFailure = failed;
        } else if (word == "pin-of") {
            PinState pin;
            pin.application = QByteArray::fromHex(rest).toStdString();
            result.tokens.pins.push_back(pin);
        } else if (word == "pin" && !result.tokens.pins.empty()) {
            PinState &pin = result.tokens.pins.back();
            pin.maxTries = text.section(QLatin1Char(' '), 0, 0).toUInt();
            pin.triesLeft = text.section(QLatin1Char(' '), 1, 1).toUInt();
            pin.read = true;
        } else if (word == "token") {
            result.tokens.tokens.push_back(QByteArray::fromHex(rest).toStdString());
        } else if (word == "application") {
            result.tokens.applications.push_back(QByteArray::fromHex(rest).toStdString());
        }
    }
    result.stalledIn = calling;
    return result;
}

// The last line the daemon's start-up of the helper wrote, escaped and capped.
QString lastHelperLine(const QByteArray &journal)
{
    QByteArray last;
    for (const QByteArray &line : journal.split('\n')) {
        if (line.startsWith(loader_lines::kComplaint))
            last = line.left(300);
    }
    QString text;
    for (const QChar c : QString::fromLocal8Bit(last))
        text += c.unicode() < 0x20 || c.unicode() == 0x7f
                    ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                    : QString(c);
    return text;
}

// What the daemon's start-up of the helper wrote on the child's standard
// error: why a call had no answer (the helper died in it, or found the
// library built for a 64-bit ULONG), or why the library did not load.
void readHelperLines(ProbeResult &result, const QByteArray &journal)
{
    static const QRegularExpression kDied(QLatin1Char('^') + QRegularExpression::escape(loader_lines::kDiedIn)
                                          + QStringLiteral("(\\S+): killed by signal (\\d+)"));
    static const QRegularExpression kWide(QRegularExpression::escape(loader_lines::kBuiltForWideUlong)
                                          + QStringLiteral(" \\((\\S+) wrote 8 bytes"));
    static const QRegularExpression kDiedLoading(QRegularExpression::escape(loader_lines::kDiedWhileLoading)
                                                 + QStringLiteral("killed by signal (\\d+)"));
    for (const QByteArray &bytes : journal.split('\n')) {
        if (!bytes.startsWith(loader_lines::kComplaint))
            continue;
        const QString line = QString::fromLocal8Bit(bytes);
        QRegularExpressionMatch match = kWide.match(line);
        if (match.hasMatch() && result.stalledIn == match.captured(1)) {
            result.wideUlong = match.captured(1);
            result.stalledIn.clear();
            continue;
        }
        match = kDied.match(line);
        if (match.hasMatch() && result.stalledIn == match.captured(1))
            result.failure = DoctorText::tr("crashed the test-load (signal %1)").arg(match.captured(2));
        match = kDiedLoading.match(line);
        if (match.hasMatch() && result.stalledIn == QLatin1String("dlopen"))
            result.failure = DoctorText::tr("crashed the test-load (signal %1)").arg(match.captured(1));
    }
}

} // namespace

int runTokenProbeChild(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ProbeRequest request;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--library") && i + 1 < argc)
            request.library = QFile::decodeName(argv[++i]);
        else if (!strcmp(argv[i], "--allow-write-execute"))
            request.denyWriteExecute = false;
        else if (!strcmp(argv[i], "--join") && i + 1 < argc)
            request.daemonPid = pid_t(atoi(argv[++i]));
    }
    confine(request.daemonPid, request.denyWriteExecute);
    say("calling", QByteArray("dlopen"));
    // As the daemon loads it: in lirn-ukey-skf-helper, started as the daemon
    // starts it; it stays loaded until the child ends.
    skf::HelperHello hello;
    if (!startFencedHelper(QFile::encodeName(request.library).toStdString(), &hello))
        return 0; // the daemon's line on standard error says why
    say("walls", QByteArray::fromStdString(hello.confinement));
    if (!hello.unconfined.empty())
        say("unconfined", QByteArray::fromStdString(hello.unconfined));
    if (!hello.loaded) {
        say("load-failed", QByteArray::fromStdString(hello.loadError));
        return 0;
    }
    say("loaded");
    bool complete = true;
    for (const QByteArray &name : QByteArray::fromStdString(hello.missing).split(',')) {
        if (name.trimmed().isEmpty())
            continue;
        say("missing", name.trimmed());
        complete = complete && !skf::isCalledEntryPoint(name.trimmed().constData());
    }
    if (complete)
        listTokens();
    return 0;
}

QStringList ProbeResult::missingCalled() const
{
    QStringList called;
    for (const QString &name : missing) {
        if (skf::isCalledEntryPoint(name.toLatin1().constData()))
            called << name;
    }
    return called;
}

ProbeResult probeTokenLibrary(const ProbeRequest &request)
{
    QStringList arguments = {QLatin1String(kTokenProbeOption), QStringLiteral("--library"), request.library};
    if (!request.denyWriteExecute)
        arguments << QStringLiteral("--allow-write-execute");
    if (request.daemonPid > 0 && !fencedRunsUnderUnit())
        arguments << QStringLiteral("--join") << QString::number(request.daemonPid);
    const FencedRun run = runFenced(arguments, kProbeDeadlineMs, kProbeBoundMs);
    if (!run.cannotStart.isEmpty()) {
        ProbeResult result;
        result.failure = DoctorText::tr("the test-load cannot start: %1").arg(run.cannotStart);
        return result;
    }
    ProbeResult result = readReport(run.report);
    readHelperLines(result, run.journal);
    const QString deadline = QString::number(kProbeDeadlineMs / 1000);
    if (!run.ended)
        result.failure = DoctorText::tr("did not return within %1 s, and its process did not end within %2 s when "
                                        "killed")
                             .arg(deadline, QString::number((kProbeBoundMs - kProbeDeadlineMs) / 1000));
    else if (!run.finished)
        result.failure = DoctorText::tr("did not return within %1 s").arg(deadline);
    else if (WIFSIGNALED(run.status))
        result.failure = DoctorText::tr("crashed the test-load (signal %1)").arg(QString::number(WTERMSIG(run.status)));
    else if (WEXITSTATUS(run.status) != 0)
        result.failure =
            DoctorText::tr("the test-load ended with exit status %1").arg(QString::number(WEXITSTATUS(run.status)));
    else if (result.stalledIn == QLatin1String("dlopen") && result.failure.isEmpty())
        result.failure = DoctorText::tr("the test-load cannot start: %1").arg(lastHelperLine(run.journal));
    if (result.failure.isEmpty() || !result.stalledIn.startsWith(QLatin1String("SKF_")))
        return result;
    const QString inEntryPoint = result.stalledIn + QLatin1Char(' ') + result.failure;
    if (result.stalledIn == QLatin1String("SKF_EnumDev"))
        result.tokens.failure = inEntryPoint;
    else if (!result.tokens.pins.empty() && result.stalledIn != QLatin1String("SKF_DisConnectDev"))
        result.tokens.pins.back().failure = inEntryPoint;
    else
        result.tokens.applicationsFailure = inEntryPoint;
    return result;
}

} // namespace ukeyctl
