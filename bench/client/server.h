// A process that owns the driver's bus name: the floor or the daemon, plain
// or under callgrind. The daemon's token library runs in a child of its own,
// its helper, which is part of what the daemon costs.
#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace bench {

struct ServerCommand {
    QString label;   // names its output files in the log directory
    QString program; // looked up on PATH
    QStringList arguments;
    QMap<QString, QString> environment; // added to the client's own
};

// Stops its process when destroyed. Only the process it started is ever
// signalled, by its own id.
class Server
{
public:
    Server(QDBusConnection bus, QString logDir);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Starts the command and waits until the name is on the bus; returns the
    // microseconds from the start of the process to that moment.
    double start(const ServerCommand &command, int timeoutMs = 10000);
    // SIGTERM, SIGKILL after 5 s; returns once the bus has dropped the name.
    void stop();
    qint64 pid() const;
    // The daemon's token library helper; 0 for a server without one.
    qint64 helperPid() const;
    // The same, where a daemon without its helper cannot be measured: ends
    // the run, pointing at the server's output.
    qint64 requireHelper() const;
    // CPU time (user and system) of the last process stopped, its children
    // included, from its start to its end: what its work cost, however
    // busy the machine was. Its helper, which it never reaps while it runs,
    // is counted up to the moment the server is stopped.
    double cpuMicros() const { return cpuMicros_; }
    // Of that, the helper's.
    double helperCpuMicros() const { return helperCpuMicros_; }

private:
    void waitUntilNameGone(int timeoutMs);

    QDBusConnection bus_;
    QString logDir_;
    QString label_;
    QProcess process_;
    double childrenCpuAtStart_ = 0;
    double cpuMicros_ = 0;
    double helperCpuMicros_ = 0;
};

} // namespace bench
