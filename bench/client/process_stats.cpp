#include "process_stats.h"

#include "common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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
        total += statusField(status, "voluntary_ctxt_switches")
                 + statusField(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

} // namespace bench
