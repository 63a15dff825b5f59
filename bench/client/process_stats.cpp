// Reading /proc for the bench: memory by mapping, context switches, CPU time, and the helper among a process's
// children.
#include "process_stats.h"

#include "common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace bench {
namespace {

QString procPath(qint64 pid, const QString &entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(entry);
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

// The same for a file that may be gone: a thread or child that just ended.
QByteArray readProcFileIfThere(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList threadsOf(qint64 pid)
{
    return QDir(procPath(pid, QStringLiteral("task"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// utime + stime of the whole thread group from /proc/PID/stat, in clock
// ticks (10 ms): too coarse for a start-up, the fallback without schedstat.
double statCpuMicros(qint64 pid)
{
    const QByteArray stat = readProcFile(procPath(pid, QStringLiteral("stat")));
    // The fields after the command name, which may hold spaces: state is
    // field 3, utime 14 and stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        die(QStringLiteral("cannot read the CPU times of process %1").arg(pid));
    return (fields[11].toDouble() + fields[12].toDouble()) * 1e6 / double(sysconf(_SC_CLK_TCK));
}

// The number after "key:" in a /proc status file.
long statusField(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    die(QStringLiteral("no %1 in a /proc status file").arg(QString::fromLatin1(key)));
}

QString mappingName(const QByteArray &header)
{
    // address perms offset device inode [path]
    const QList<QByteArray> fields = header.simplified().split(' ');
    if (fields.size() < 6 || !fields[5].startsWith('/'))
        return QStringLiteral("[anonymous]");
    return QFileInfo(QString::fromLocal8Bit(fields[5])).fileName();
}

} // namespace

long residentKiB(qint64 pid)
{
    return statusField(readProcFile(procPath(pid, QStringLiteral("status"))), "VmRSS");
}

long proportionalKiB(qint64 pid)
{
    return statusField(readProcFile(procPath(pid, QStringLiteral("smaps_rollup"))), "Pss");
}

long privateDirtyKiB(qint64 pid)
{
    return statusField(readProcFile(procPath(pid, QStringLiteral("smaps_rollup"))), "Private_Dirty");
}

QMap<QString, long> residentByMapping(qint64 pid)
{
    QMap<QString, long> resident;
    QString current;
    static const QRegularExpression header(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ "));
    for (const QByteArray &line : readProcFile(procPath(pid, QStringLiteral("smaps"))).split('\n')) {
        if (header.match(QString::fromLatin1(line)).hasMatch())
            current = mappingName(line);
        else if (line.startsWith("Rss:"))
            resident[current] += line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return resident;
}

long contextSwitches(qint64 pid)
{
    long total = 0;
    const QDir tasks(procPath(pid, QStringLiteral("task")));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProcFile(tasks.filePath(task) + QStringLiteral("/status"));
        total += statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

// The run time each thread's schedstat gives in nanoseconds, summed over the
// threads that live: precise where /proc/PID/stat counts whole clock ticks.
double cpuMicros(qint64 pid)
{
    if (!QFileInfo::exists(procPath(pid, QStringLiteral("schedstat"))))
        return statCpuMicros(pid); // a kernel without scheduler statistics
    double nanos = 0;
    for (const QString &thread : threadsOf(pid)) {
        const QByteArray schedstat =
            readProcFileIfThere(procPath(pid, QStringLiteral("task/%1/schedstat").arg(thread)));
        nanos += schedstat.split(' ').value(0).toDouble(); // a thread just ended: 0
    }
    return nanos / 1000;
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    for (const QString &thread : threadsOf(pid)) {
        const QByteArray list = readProcFileIfThere(procPath(pid, QStringLiteral("task/%1/children").arg(thread)));
        for (const QByteArray &child : list.simplified().split(' '))
            if (!child.isEmpty())
                children << child.toLongLong();
    }
    return children;
}

qint64 childRunning(qint64 pid, const QString &program)
{
    for (qint64 child : childrenOf(pid)) {
        const QByteArray commandLine = readProcFileIfThere(procPath(child, QStringLiteral("cmdline")));
        for (const QByteArray &argument : commandLine.split('\0'))
            if (QFileInfo(QString::fromLocal8Bit(argument)).fileName() == program)
                return child;
    }
    return 0;
}

} // namespace bench
