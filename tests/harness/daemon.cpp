// Starting the daemon inside the sandbox and watching it.
#include "ukeytest.h"

#include "harness_internal.h"

#include <QRegularExpression>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace ukeytest {
namespace {

// Interval between polls in every wait loop below.
constexpr int kPollMs = 10;
// How long kill() waits for the signalled process to exit before it sends SIGKILL.
constexpr int kReapTimeoutMs = 5000;
// Upper bound on kill()'s wait until the bus stops naming the killed pid as the owner of
// kServiceName.
constexpr int kNameReleaseTimeoutMs = 30000;

// Every Daemon object alive, inserted by the constructor and erased by the destructor, so
// detail::killAllDaemons can reach them all.
std::set<Daemon *> &liveDaemons()
{
    static std::set<Daemon *> daemons;
    return daemons;
}

void sleepPoll()
{
    QThread::msleep(kPollMs);
}

// A missing or unreadable file reads as empty, so out() and err() before any output, or after a
// failed start, give empty data.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// argv or envp for posix_spawn: owns the strings, hands out the pointer array.
class CStringArray
{
public:
    // All strings are stored before any pointer is taken, since growing strings_ afterwards could
    // move them; the trailing nullptr ends the array as posix_spawn requires for argv and envp.
    explicit CStringArray(const QStringList &items)
    {
        for (const QString &item : items)
            strings_.push_back(item.toStdString());
        for (std::string &s : strings_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char *const *get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char *> pointers_;
};

class SpawnActions
{
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    // The file is opened in the child on fd, created with mode 0644 when flags include O_CREAT.
    void open(int fd, const QString &path, int flags)
    {
        paths_.push_back(path.toStdString());
        posix_spawn_file_actions_addopen(&actions_, fd, paths_.back().c_str(), flags, 0644);
    }
    const posix_spawn_file_actions_t *get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    std::vector<std::string> paths_; // addopen keeps the pointer until the spawn
};

// The daemon starts with default signal handling and nothing blocked, whatever
// the test binary has set up.
class SpawnAttributes
{
public:
    // The empty mask unblocks every signal in the child and the full default set resets every
    // handler; without both flags posix_spawn would apply neither.
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
    const posix_spawnattr_t *get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

} // namespace

namespace detail {

// A daemon whose process has already been reaped returns from kill() at once.
void killAllDaemons()
{
    // kill() does not touch the set, so iterating over it is safe.
    for (Daemon *daemon : liveDaemons())
        daemon->kill();
}

} // namespace detail

Daemon::Daemon()
{
    liveDaemons().insert(this);
}

// The process is killed and reaped before the object leaves the set, so no daemon outlives its
// Daemon.
Daemon::~Daemon()
{
    kill();
    liveDaemons().erase(this);
}

// Applied at the next spawn on top of the test binary's environment; setting the same name again
// replaces the earlier value.
void Daemon::setEnv(const QString &name, const QString &value)
{
    extraEnv_.insert(name, value);
}

// Each call puts dir ahead of the earlier ones, so the most recently prepended directory is
// searched first.
void Daemon::prependPath(const QString &dir)
{
    pathPrefix_.prepend(dir);
}

// The first word is looked up on PATH and the rest precede the daemon's path, e.g. {"w", "-x"}
// spawns w -x /full/path/to/daemon.
void Daemon::setWrapper(const QStringList &command)
{
    wrapper_ = command;
}

// Refuses while this object's process still runs. Each start gets a fresh output directory and
// zeroes the take offsets, so takeOut and takeErr count from the new process; with waitForName
// false it returns right after the spawn.
bool Daemon::start(bool waitForName, int timeoutMs)
{
    detail::requireSandbox(); // the daemon writes to the host's fixed paths
    if (isRunning()) {
        error_ = "already running as pid " + QString::number(pid_);
        return false;
    }
    error_.clear();
    outTaken_ = 0;
    errTaken_ = 0;
    // Replacing the previous QTemporaryDir removes it, and with it the previous run's output.
    outputDir_ = std::make_unique<QTemporaryDir>();
    if (!outputDir_->isValid()) {
        error_ = "cannot create a directory for the daemon's output: " + outputDir_->errorString();
        return false;
    }
    if (!spawn(kDaemonProgram))
        return false;
    return !waitForName || waitUntilNameOwned(timeoutMs);
}

bool Daemon::spawn(const QString &program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = extraEnv_.cbegin(); it != extraEnv_.cend(); ++it)
        env.insert(it.key(), it.value());
    // PATH becomes the prepended directories, newest first, then the inherited entries; this same
    // list is used to find both the program and the wrapper.
    QStringList path = pathPrefix_;
    path += env.value("PATH").split(':', Qt::SkipEmptyParts);
    env.insert("PATH", path.join(':'));

    const QString executable = QStandardPaths::findExecutable(program, path);
    if (executable.isEmpty()) {
        error_ = program + " not found on PATH " + path.join(':');
        return false;
    }
    QStringList argvList{executable};
    QString spawned = executable;
    if (!wrapper_.isEmpty()) {
        spawned = QStandardPaths::findExecutable(wrapper_.first(), path);
        if (spawned.isEmpty()) {
            error_ = wrapper_.first() + " not found on PATH " + path.join(':');
            return false;
        }
        // With wrapper {"w", "-x"} and daemon /bin/d, argv becomes {"/found/w", "-x", "/bin/d"}
        // and the wrapper is the executable spawned.
        argvList = QStringList{spawned} + wrapper_.mid(1) + argvList;
    }
    SpawnActions actions;
    // Stdin is /dev/null; stdout and stderr go to files in outputDir_, truncated at spawn, which
    // out() and err() read back.
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    actions.open(STDOUT_FILENO, outputDir_->filePath("stdout"), O_WRONLY | O_CREAT | O_TRUNC);
    actions.open(STDERR_FILENO, outputDir_->filePath("stderr"), O_WRONLY | O_CREAT | O_TRUNC);
    const SpawnAttributes attributes;
    CStringArray argv(argvList);
    CStringArray envp(env.toStringList());
    // posix_spawn reports failure in its return value rather than in errno, hence strerror(rc).
    const int rc =
        posix_spawn(&pid_, spawned.toLocal8Bit().constData(), actions.get(), attributes.get(), argv.get(), envp.get());
    if (rc != 0) {
        pid_ = -1;
        error_ = "cannot start " + spawned + ": " + QString::fromLocal8Bit(strerror(rc));
        return false;
    }
    // The new pid has not been waited for yet; isRunning polls waitpid only while reaped_ is
    // false.
    reaped_ = false;
    return true;
}

// Only this very pid owning the name counts, so an older process still holding it does not end the
// wait. A process that exits first ends the wait, with its exit status and standard error in
// error_.
bool Daemon::waitUntilNameOwned(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!isRunning()) {
            error_ = describeExit() + " before it owned " + kServiceName
                     + "; its standard error: " + QString::fromLocal8Bit(err());
            return false;
        }
        if (detail::ownerPid(kServiceName) == pid_)
            return true;
        sleepPoll();
    }
    error_ = kDaemonProgram + " (pid " + QString::number(pid_) + ") did not own " + kServiceName + " within "
             + QString::number(timeoutMs) + " ms";
    return false;
}

QString Daemon::error() const
{
    return error_;
}

// Reaps an exited process without blocking and keeps its wait status for describeExit. Once
// reaped, it returns false without calling waitpid again.
bool Daemon::isRunning() const
{
    if (reaped_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        waitStatus_ = status;
    }
    return !reaped_;
}

qint64 Daemon::pid() const
{
    return pid_;
}

QByteArray Daemon::out() const
{
    return outputDir_ ? readFile(outputDir_->filePath("stdout")) : QByteArray();
}

QByteArray Daemon::err() const
{
    return outputDir_ ? readFile(outputDir_->filePath("stderr")) : QByteArray();
}

// Takes the pid from each stderr line of the form "token library X runs in process 123: ...",
// giving "123", in order of appearance.
QStringList Daemon::libraryPids() const
{
    static const QRegularExpression started(QStringLiteral("^token library \\S* runs in process (\\d+): "));
    QStringList pids;
    for (const QString &line : QString::fromLocal8Bit(err()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = started.match(line);
        if (m.hasMatch())
            pids << m.captured(1);
    }
    return pids;
}

// Returns only what was written since the previous take or start; e.g. with 13 bytes taken and a
// file now 24 bytes long, it returns the last 11 and moves the offset to 24.
QByteArray Daemon::takeOut()
{
    const QByteArray all = out();
    const QByteArray fresh = all.mid(outTaken_);
    outTaken_ = all.size();
    return fresh;
}

QByteArray Daemon::takeErr()
{
    const QByteArray all = err();
    const QByteArray fresh = all.mid(errTaken_);
    errTaken_ = all.size();
    return fresh;
}

bool Daemon::waitForErr(const QByteArray &needle, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Running is sampled before err() is read, so when the process was already gone, the
        // output just read is complete and a miss is final.
        const bool running = isRunning();
        if (err().contains(needle))
            return true;
        if (!running)
            return false; // its standard error is complete
        sleepPoll();
    }
    // A last check catches output written during the final sleep before the deadline.
    return err().contains(needle);
}

// Sends signal, waits up to kReapTimeoutMs, then falls back to SIGKILL and an unlimited wait, so
// the process is always reaped before the name wait.
void Daemon::kill(int signal)
{
    if (!isRunning())
        return;
    ::kill(pid_, signal);
    if (!reapWithin(kReapTimeoutMs)) {
        ::kill(pid_, SIGKILL);
        reapWithin(-1);
    }
    // The bus notices the closed connection on its own time; a following
    // start() or nameHasOwner() must not see this process's name.
    const QDeadlineTimer deadline(kNameReleaseTimeoutMs);
    while (detail::ownerPid(kServiceName) == pid_ && !deadline.hasExpired())
        sleepPoll();
}

// True once the process is reaped, false when the deadline passes first; polls every kPollMs.
bool Daemon::reapWithin(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs); // -1: no limit
    while (isRunning()) {
        if (deadline.hasExpired())
            return false;
        sleepPoll();
    }
    return true;
}

// Meaningful only after isRunning has reaped the process and stored waitStatus_.
QString Daemon::describeExit() const
{
    if (WIFSIGNALED(waitStatus_))
        return kDaemonProgram + " was killed by signal " + QString::number(WTERMSIG(waitStatus_));
    return kDaemonProgram + " exited with status " + QString::number(WEXITSTATUS(waitStatus_));
}

} // namespace ukeytest
