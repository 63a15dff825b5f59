// The test-load's child: the library loaded as the unit loads it, its tokens, applications and PIN states read, and
// each finding written to the parent line by line.
#include "token_probe.h"

#include "../texts.h" // by its path, for lupdate
#include "unit_confinement.h"

#include "skf/called_entry_points.h"
#include "skf/helper_identity.h"
#include "skf/name_list.h"
#include "skf/skf.h"
#include "skf/token_nodes.h"
#include "skf/ulong_slot.h"
#include "skfhelper/confinement.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ukeyctl
{
namespace
{

const char *const kEntryPointNames[] = {
#define SKF_NAME(name) #name,
    SKF_ENTRY_POINTS(SKF_NAME)
#undef SKF_NAME
};

// ------------------------------------------------------------ the child
//
// It reports on standard output, one line at a time, so that what it wrote
// before a stall or a crash reaches ukeyctl:
//   protection HOW | no-protection WHY | namespaces-failed WHY | identity-failed WHY
//   walls WHAT HOLDS | unconfined WHAT COULD NOT BE APPLIED
//   calling NAME, then returned NAME CODE (NAME "dlopen": loaded | load-failed WHY)
//   missing NAME | token HEX | application HEX
//   pin-of HEX, the calls that read its PIN, then pin MAX LEFT
//   wide-ulong NAME: NAME wrote 8 bytes through a ULONG pointer (the library
//   is built for a 64-bit ULONG); nothing more is asked of it

void say(const char *word, const QByteArray &text = QByteArray())
{
    printf("%s%s%s\n", word, text.isEmpty() ? "" : " ", text.constData());
}

void say(const char *word, const QString &text)
{
    say(word, text.toLocal8Bit());
}

// Calls an entry point between the lines that tell where a stall happened.
template <typename Call>
ULONG traced(const char *name, Call call)
{
    say("calling", QByteArray(name));
    const ULONG code = call();
    say("returned", QByteArray(name) + ' ' + QByteArray::number(uint(code)));
    return code;
}

template <typename Function>
Function lookUp(void *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

void listNames(const char *word, const char *names, size_t size)
{
    for (const std::string &name : skf::parseNameList(names, size))
        say(word, QByteArray(name.data(), int(name.size())).toHex());
}

// Whether NAME wrote past the 32 bits of SLOT; says so when it did.
bool wroteWideUlong(const char *name, const skf::UlongSlot &slot)
{
    if (!slot.overwrittenPast32Bits())
        return false;
    say("wide-ulong", QByteArray(name));
    return true;
}

// The user PIN's tries of each application, read without spending one:
// SKF_GetPINInfo on the application, opened and closed again. A library
// without SKF_GetPINInfo (named missing already) is not asked.
void readPinStates(void *library, DEVHANDLE device, const std::vector<std::string> &applications)
{
    const auto getPinInfo = lookUp<decltype(&SKF_GetPINInfo)>(library, "SKF_GetPINInfo");
    if (!getPinInfo)
        return;
    const auto open = lookUp<decltype(&SKF_OpenApplication)>(library, "SKF_OpenApplication");
    const auto close = lookUp<decltype(&SKF_CloseApplication)>(library, "SKF_CloseApplication");
    for (std::string name : applications) {
        say("pin-of", QByteArray(name.data(), int(name.size())).toHex());
        HAPPLICATION application = nullptr;
        if (traced("SKF_OpenApplication", [&] { return open(device, &name[0], &application); }) != SAR_OK || !application)
            continue;
        skf::UlongSlot maxTries(0);
        skf::UlongSlot triesLeft(0);
        skf::UlongSlot defaultPin(0);   // a BOOL, 4 bytes as ULONG is
        const ULONG read = traced("SKF_GetPINInfo", [&] {
            return getPinInfo(application, ULONG(USER_TYPE), maxTries.pointer(), triesLeft.pointer(),
                              reinterpret_cast<BOOL *>(defaultPin.pointer()));
        });
        traced("SKF_CloseApplication", [&] { return close(application); });
        if (wroteWideUlong("SKF_GetPINInfo", maxTries) || wroteWideUlong("SKF_GetPINInfo", triesLeft))
            return;
        if (read == SAR_OK)
            say("pin", QByteArray::number(uint(maxTries.value())) + ' ' + QByteArray::number(uint(triesLeft.value())));
    }
}

// The tokens, then the first token's applications and their PINs on a
// connection of its own that is closed again. Each size is handed over in an
// 8-byte slot, as the daemon's helper hands it: a library built for a 64-bit
// ULONG cannot write past it.
void listTokens(void *library)
{
    char tokens[skf::kNameListSize] = {};
    skf::UlongSlot size(sizeof tokens);
    const auto enumerate = lookUp<decltype(&SKF_EnumDev)>(library, "SKF_EnumDev");
    const ULONG enumerated = traced("SKF_EnumDev", [&] { return enumerate(TRUE, tokens, size.pointer()); });
    if (wroteWideUlong("SKF_EnumDev", size) || enumerated != SAR_OK)
        return;
    listNames("token", tokens, sizeof tokens);
    std::vector<std::string> names = skf::parseNameList(tokens, sizeof tokens);
    if (names.empty())
        return;
    const auto connect = lookUp<decltype(&SKF_ConnectDev)>(library, "SKF_ConnectDev");
    DEVHANDLE device = nullptr;
    if (traced("SKF_ConnectDev", [&] { return connect(&names.front()[0], &device); }) != SAR_OK || !device)
        return;
    char applications[skf::kNameListSize] = {};
    skf::UlongSlot applicationsSize(sizeof applications);
    const auto enumerateApplications = lookUp<decltype(&SKF_EnumApplication)>(library, "SKF_EnumApplication");
    const ULONG listed = traced("SKF_EnumApplication", [&] {
        return enumerateApplications(device, applications, applicationsSize.pointer());
    });
    if (!wroteWideUlong("SKF_EnumApplication", applicationsSize) && listed == SAR_OK) {
        listNames("application", applications, sizeof applications);
        readPinStates(library, device, skf::parseNameList(applications, sizeof applications));
    }
    const auto disconnect = lookUp<decltype(&SKF_DisConnectDev)>(library, "SKF_DisConnectDev");
    traced("SKF_DisConnectDev", [&] { return disconnect(device); });
}

// Confines this process as the unit confines the daemon, before the library
// comes near it.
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
    // Then as the daemon's helper runs it: under its user, within its walls.
    const skf::HelperIdentity identity = skf::helperIdentity();
    const int error = identity.found ? skf::becomeHelperIdentity(identity) : 0;
    if (identity.found && error == 0)
        setenv(skf::kHelperUserVariable, skf::kHelperUser, 1);
    if (error != 0)
        say("identity-failed", QByteArray(strerror(error)));
    const skfhelper::Confinement walls = skfhelper::confine(skf::helperTokenNodes(getgid()));
    say("walls", QByteArray::fromStdString(walls.applied));
    if (!walls.unconfined.empty())
        say("unconfined", QByteArray::fromStdString(walls.unconfined));
}

// ------------------------------------------------------------ the parent

qint64 monotonicMs()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The test-load's process, its report read through a pipe. Every wait has a
// deadline: a child that cannot be reaped in time is left behind (init reaps
// it once ukeyctl ends) rather than holding doctor.
class ProbeChild
{
public:
    ProbeChild() = default;
    ProbeChild(const ProbeChild &) = delete;
    ProbeChild &operator=(const ProbeChild &) = delete;
    ~ProbeChild()
    {
        if (report_ >= 0)
            ::close(report_);
        if (pid_ > 0 && !reaped_)
            ::kill(pid_, SIGKILL);
    }

    // Starts program with arguments: standard input and error on /dev/null,
    // standard output into the pipe. Why it could not; empty when it did.
    QString start(const QString &program, const QStringList &arguments)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return QString::fromLocal8Bit(strerror(errno));
        report_ = ends[0];
        const QByteArray path = QFile::encodeName(program);
        QList<QByteArray> words = {path};
        for (const QString &argument : arguments)
            words << argument.toLocal8Bit();
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files, ends[1], 1);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        const int error = posix_spawn(&pid_, path.constData(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        ::close(ends[1]);
        if (error != 0) {
            pid_ = 0;
            return QString::fromLocal8Bit(strerror(error));
        }
        return QString();
    }

    // Reads the report until the child has ended and been reaped, or the
    // deadline (monotonic milliseconds) passes; true when it ended in time.
    // The pipe may stay open after the child (a process the library started
    // holds it), so the child's end is looked for, not the pipe's.
    bool readReport(qint64 deadlineMs)
    {
        for (;;) {
            if (reap())
                return drain(), true;
            const qint64 left = deadlineMs - monotonicMs();
            if (left <= 0)
                return false;
            readFor(int(std::min<qint64>(left, kLookEveryMs)));
        }
    }

    // Kills the child and waits until the deadline to reap it; true when it was.
    bool kill(qint64 deadlineMs)
    {
        ::kill(pid_, SIGKILL);
        while (!reap()) {
            if (monotonicMs() >= deadlineMs)
                return false;
            readFor(kLookEveryMs);
        }
        drain();
        return true;
    }

    const QByteArray &report() const { return out_; }
    int status() const { return status_; }   // as waitpid gives it, once reaped

private:
    static constexpr int kLookEveryMs = 20;

    bool reap()
    {
        if (!reaped_)
            reaped_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        return reaped_;
    }

    // Reads what arrives within ms; after the pipe's end, only waits.
    void readFor(int ms)
    {
        if (report_ < 0) {
            ::usleep(useconds_t(ms) * 1000);
            return;
        }
        struct pollfd ready = {report_, POLLIN, 0};
        if (::poll(&ready, 1, ms) <= 0)
            return;
        char buffer[4096];
        const ssize_t size = ::read(report_, buffer, sizeof buffer);
        if (size > 0) {
            out_.append(buffer, int(size));
        } else if (size == 0 || errno != EINTR) {
            ::close(report_);
            report_ = -1;
        }
    }

    // What the child wrote before it ended, without waiting for more.
    void drain()
    {
        while (report_ >= 0) {
            struct pollfd ready = {report_, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0)
                return;
            readFor(0);
        }
    }

    pid_t pid_ = 0;
    int report_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    QByteArray out_;
};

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
        } else if (word == "wide-ulong") {
            result.wideUlong = text;
        } else if (word == "returned") {
            calling.clear();
            const QString name = text.section(QLatin1Char(' '), 0, 0);
            const ULONG code = text.section(QLatin1Char(' '), 1).toULong();
            if (code == SAR_OK)
                continue;
            const QString failed = DoctorText::tr("%1 failed with code %2 (0x%3)")
                                       .arg(name, QString::number(code),
                                            QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')));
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

}   // namespace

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
    // As the daemon loads it; it stays loaded until the child ends.
    void *library = dlopen(QFile::encodeName(request.library).constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        const char *error = dlerror();
        say("load-failed", QByteArray(error ? error : "unknown error"));
        return 0;
    }
    say("loaded");
    bool complete = true;
    for (const char *name : kEntryPointNames) {
        if (!dlsym(library, name)) {
            say("missing", QByteArray(name));
            complete = complete && !skf::isCalledEntryPoint(name);
        }
    }
    if (complete)
        listTokens(library);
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
    if (request.daemonPid > 0)
        arguments << QStringLiteral("--join") << QString::number(request.daemonPid);
    // The library's chatter on standard error is not doctor's.
    const qint64 startedMs = monotonicMs();
    ProbeChild child;
    const QString cannotStart = child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!cannotStart.isEmpty()) {
        ProbeResult result;
        result.failure = DoctorText::tr("the test-load cannot start: %1").arg(cannotStart);
        return result;
    }
    const bool finished = child.readReport(startedMs + kProbeDeadlineMs);
    const bool ended = finished || child.kill(startedMs + kProbeBoundMs);
    ProbeResult result = readReport(child.report());
    const QString deadline = QString::number(kProbeDeadlineMs / 1000);
    if (!ended)
        result.failure = DoctorText::tr("did not return within %1 s, and its process did not end within %2 s when "
                                        "killed")
                             .arg(deadline, QString::number((kProbeBoundMs - kProbeDeadlineMs) / 1000));
    else if (!finished)
        result.failure = DoctorText::tr("did not return within %1 s").arg(deadline);
    else if (WIFSIGNALED(child.status()))
        result.failure =
            DoctorText::tr("crashed the test-load (signal %1)").arg(QString::number(WTERMSIG(child.status())));
    else if (WEXITSTATUS(child.status()) != 0)
        result.failure =
            DoctorText::tr("the test-load ended with exit status %1").arg(QString::number(WEXITSTATUS(child.status())));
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

}   // namespace ukeyctl
