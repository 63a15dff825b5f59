// The child ukeyctl runs the token library in, under the unit's sandbox where
// systemd runs, and the helper it starts there as the daemon does.
#include "fenced_library.h"

#include "service/bus_names.h"
#include "skf/helper_identity.h"
#include "skf/remote_entry_points.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ukeyctl {
namespace {

// What the child may write on standard error that ukeyctl keeps.
constexpr int kMaxJournal = 64 * 1024;
constexpr int kLookEveryMs = 20;

qint64 monotonicMs()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// PID 1 is systemd: the daemon runs under its unit, and so does the child.
bool systemdIsInit()
{
    QFile comm(QStringLiteral("/proc/1/comm"));
    return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "systemd";
}

// [Service] settings that say how the daemon starts and ends, not what walls
// it: a child started by systemd-run has its own.
bool startsOrEnds(const QString &key)
{
    static const char *const kPrefixes[] = {"Type",          "BusName",         "Exec",
                                            "Restart",       "Timeout",         "Watchdog",
                                            "Notify",        "PIDFile",         "RemainAfterExit",
                                            "GuessMainPID",  "Sockets",         "FileDescriptorStore",
                                            "USBFunction",   "OOMPolicy",       "SuccessExitStatus",
                                            "RuntimeMaxSec", "KillMode",        "KillSignal",
                                            "SendSIGKILL",   "FinalKillSignal", "StartLimit"};
    for (const char *prefix : kPrefixes) {
        if (key.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// The unit's own command line for systemd-run, or none when the unit cannot
// be read (the child then runs without it, and the report says so).
QStringList unitCommand(qint64 boundMs)
{
    QProcess systemctl;
    systemctl.start(QStringLiteral("systemctl"), {QStringLiteral("cat"), QLatin1String(bus::kUnitName)});
    if (!systemctl.waitForFinished(5000) || systemctl.exitStatus() != QProcess::NormalExit || systemctl.exitCode() != 0)
        return {};
    QStringList command = {QStringLiteral("systemd-run"),
                           QStringLiteral("--pipe"),
                           QStringLiteral("--wait"),
                           QStringLiteral("--quiet"),
                           QStringLiteral("--collect"),
                           QStringLiteral("-p"),
                           QStringLiteral("RuntimeMaxSec=%1ms").arg(boundMs)};
    for (const QString &property : unitSandboxProperties(QString::fromLocal8Bit(systemctl.readAllStandardOutput())))
        command << QStringLiteral("-p") << property;
    return command << QStringLiteral("--");
}

// The child, its three standard descriptors piped to ukeyctl. Every wait has
// a deadline: a child that cannot be reaped in time is left behind (init
// reaps it once ukeyctl ends) rather than holding ukeyctl.
class FencedChild
{
public:
    FencedChild() = default;
    FencedChild(const FencedChild &) = delete;
    FencedChild &operator=(const FencedChild &) = delete;
    ~FencedChild()
    {
        for (int fd : {input_, out_, err_}) {
            if (fd >= 0)
                ::close(fd);
        }
        if (pid_ > 0 && !reaped_)
            ::kill(pid_, SIGKILL);
    }

    // In a process group of its own: a Ctrl-C on the terminal reaches
    // ukeyctl alone, which asks the child to finish.
    QString start(const QStringList &command)
    {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return QString::fromLocal8Bit(strerror(errno));
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return QString::fromLocal8Bit(strerror(errno));
        input_ = in[1];
        out_ = out[0];
        err_ = err[0];
        QList<QByteArray> words;
        for (const QString &word : command)
            words << QFile::encodeName(word);
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, in[0], 0);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_adddup2(&files, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int error = posix_spawnp(&pid_, argv[0], &files, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        for (int end : {in[0], out[1], err[1]})
            ::close(end);
        if (error != 0) {
            pid_ = 0;
            return QString::fromLocal8Bit(strerror(error));
        }
        return QString();
    }

    // Reads until the child has ended and been reaped, or the deadline
    // passes; true when it ended in time. The pipes may stay open after the
    // child (a process the library started holds them): the child's end is
    // looked for, not theirs.
    bool read(qint64 deadlineMs, const std::function<bool()> &interrupted)
    {
        for (;;) {
            if (interrupted && input_ >= 0 && interrupted()) {
                ::close(input_);
                input_ = -1;
            }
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

    QByteArray report, journal;
    int status = 0;

private:
    bool reap()
    {
        if (!reaped_) {
            int got = 0;
            reaped_ = ::waitpid(pid_, &got, WNOHANG) == pid_;
            if (reaped_)
                status = got;
        }
        return reaped_;
    }

    // Reads what arrives within ms; once both pipes have ended, only waits.
    void readFor(int ms)
    {
        struct pollfd ready[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) {
            ::usleep(useconds_t(ms) * 1000);
            return;
        }
        if (::poll(ready, 2, ms) <= 0)
            return;
        take(ready[0], out_, report, INT_MAX);
        take(ready[1], err_, journal, kMaxJournal);
    }

    static void take(const struct pollfd &ready, int &fd, QByteArray &into, int cap)
    {
        if (fd < 0 || !(ready.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buffer[4096];
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        if (size > 0) {
            if (into.size() < cap)
                into.append(buffer, int(std::min<qint64>(size, cap - into.size())));
        } else if (size == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }

    // What the child wrote before it ended, without waiting for more.
    void drain()
    {
        for (int i = 0; i < 1000 && (out_ >= 0 || err_ >= 0); ++i) {
            struct pollfd ready[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (::poll(ready, 2, 0) <= 0)
                return;
            take(ready[0], out_, report, INT_MAX);
            take(ready[1], err_, journal, kMaxJournal);
        }
    }

    pid_t pid_ = 0;
    int input_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false;
};

} // namespace

bool fencedRunsUnderUnit()
{
    return systemdIsInit();
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

QStringList unitSandboxProperties(const QString &unitText)
{
    QStringList properties;
    bool inService = false;
    for (QString line : unitText.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inService = line == QLatin1String("[Service]");
            continue;
        }
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        if (inService && line.contains(QLatin1Char('=')) && !startsOrEnds(key))
            properties << key + QLatin1Char('=') + line.section(QLatin1Char('='), 1).trimmed();
    }
    return properties;
}

FencedRun runFenced(const QStringList &arguments, qint64 deadlineMs, qint64 boundMs,
                    const std::function<bool()> &interrupted)
{
    FencedRun run;
    const qint64 startedMs = monotonicMs();
    QStringList command = systemdIsInit() ? unitCommand(boundMs) : QStringList();
    run.underUnit = !command.isEmpty();
    command << QCoreApplication::applicationFilePath() << arguments;
    FencedChild child;
    run.cannotStart = child.start(command);
    if (!run.cannotStart.isEmpty())
        return run;
    run.finished = child.read(startedMs + deadlineMs, interrupted);
    run.ended = run.finished || child.kill(startedMs + boundMs);
    run.status = child.status;
    run.report = child.report;
    run.journal = child.journal;
    return run;
}

bool startFencedHelper(const std::string &library, skf::HelperHello *hello)
{
    // As the daemon's main does: under the unit's ambient capabilities the
    // inheritable set holds them too, and a helper would take them along.
    skf::keepOnlyHelperCapabilities();
    if (!skf::startLibraryHelper(library, hello))
        return false;
    if (hello->loaded)
        skf::useHelperEntryPoints(hello->missing);
    skf::allowHelperRestarts();
    return true;
}

bool fencedStopAsked()
{
    struct pollfd input = {0, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

} // namespace ukeyctl
