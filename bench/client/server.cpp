// Starting and stopping the server whose costs are measured, and finding its helper child.
#include "server.h"

#include "common.h"
#include "process_stats.h"
#include "stats.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

namespace bench {
namespace {

// CPU time of every child this process has reaped, and of their reaped
// children, in microseconds.
double reapedChildrenCpuMicros()
{
    // RUSAGE_CHILDREN counts only children that have been waited for, so this total grows when
    // QProcess reaps the server; stop() subtracts the value read at start to get the server's
    // share.
    struct rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Seconds and microseconds are added into one figure: 2 s and 500 µs give 2 000 500.
    auto micros = [](const timeval &t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

} // namespace

Server::Server(QDBusConnection bus, QString logDir) : bus_(std::move(bus)), logDir_(std::move(logDir)) {}

Server::~Server()
{
    // A Server going out of scope never leaves its process running or its name owned.
    stop();
}

qint64 Server::pid() const
{
    return process_.processId();
}

double Server::start(const ServerCommand &command, int timeoutMs)
{
    // A second start would reuse process_ for a new child while the first still runs.
    if (process_.state() != QProcess::NotRunning)
        die(QStringLiteral("%1 started while %2 still runs").arg(command.label, label_));
    // The watcher reports only a new registration, so a name that is already owned would make the
    // start time out or time the wrong process.
    if (bus_.interface()->isServiceRegistered(kServiceName))
        die(QStringLiteral("%1 is already owned before %2 starts").arg(kServiceName, command.label));
    label_ = command.label;

    // The command's entries override inherited variables of the same name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = command.environment.begin(); it != command.environment.end(); ++it)
        environment.insert(it.key(), it.value());
    process_.setProcessEnvironment(environment);
    process_.setStandardInputFile(QProcess::nullDevice());
    // Append mode gathers every start under one label into the same two files.
    process_.setStandardOutputFile(logDir_ + QLatin1Char('/') + label_ + QStringLiteral(".out"), QIODevice::Append);
    process_.setStandardErrorFile(logDir_ + QLatin1Char('/') + label_ + QStringLiteral(".err"), QIODevice::Append);

    // The watcher exists before the process starts, so a quick registration cannot be missed.
    QDBusServiceWatcher watcher(kServiceName, bus_, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    // -1 means the name never appeared. Any of the three quits ends the loop, but only the
    // registration sets elapsed.
    double elapsed = -1;
    Stopwatch clock;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, [&] {
        elapsed = clock.micros();
        loop.quit();
    });
    // A server that exits before claiming the name ends the wait at once, without waiting out the
    // timeout.
    QObject::connect(&process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The baseline and the stopwatch are reset right before the start, so the watcher setup is
    // counted in neither.
    childrenCpuAtStart_ = reapedChildrenCpuMicros();
    clock = Stopwatch();
    process_.start(command.program, command.arguments);
    loop.exec();

    // Both an early exit and the timer leave elapsed at -1.
    if (elapsed < 0)
        die(QStringLiteral("%1 did not own %2 within %3 ms (%4; see %5/%1.err)")
                .arg(label_, kServiceName)
                .arg(timeoutMs)
                .arg(process_.state() == QProcess::NotRunning ? QStringLiteral("it exited")
                                                              : QStringLiteral("still running"),
                     logDir_));
    return elapsed;
}

qint64 Server::helperPid() const
{
    // The helper is looked for only while the server runs; otherwise the result is 0.
    return process_.state() == QProcess::Running ? childRunning(pid(), kHelperProgram) : 0;
}

qint64 Server::requireHelper() const
{
    const qint64 helper = helperPid();
    if (helper == 0)
        die(QStringLiteral("%1 runs no %2 (see %3/%1.err)").arg(label_, kHelperProgram, logDir_));
    return helper;
}

void Server::stop()
{
    // Calling this twice, or before any start, keeps the figures of the last stop.
    if (process_.state() == QProcess::NotRunning)
        return;
    // The daemon ends on SIGTERM without reaping its helper, which then dies
    // with it and is reaped by the sandbox's first process: the helper's CPU
    // time never reaches this process's children's, so it is read while the
    // helper still runs.
    const qint64 helper = helperPid();
    helperCpuMicros_ = helper ? bench::cpuMicros(helper) : 0;
    process_.terminate();
    // SIGTERM gets 5 s, then SIGKILL gets another 5 s.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // With a baseline of 1 000 000 µs, 1 350 000 µs after reaping and 120 000 µs for the helper,
    // the server cost 470 000 µs.
    cpuMicros_ = reapedChildrenCpuMicros() - childrenCpuAtStart_ + helperCpuMicros_;
    // The bus can list the name briefly after the process is gone. Waiting here keeps the next
    // start()'s ownership check from failing.
    waitUntilNameGone(5000);
}

void Server::waitUntilNameGone(int timeoutMs)
{
    Stopwatch clock;
    while (bus_.interface()->isServiceRegistered(kServiceName)) {
        // The check polls every 2 ms; a 5000 ms limit is 5 000 000 µs.
        if (clock.micros() > timeoutMs * 1000.0)
            die(QStringLiteral("the bus still lists %1 after %2 stopped").arg(kServiceName, label_));
        QThread::msleep(2);
    }
}

} // namespace bench
