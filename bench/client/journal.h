// The token library's call journal (SKFSIM_LOG): one line per call,
// "pid=<pid> <EntryPoint> ...". Read in slices, one per operation.
#pragma once

#include <QString>
#include <QStringList>

namespace bench {

class JournalReader
{
public:
    explicit JournalReader(QString path);
    // Entry points of the calls journaled by process `pid` since the last take.
    QStringList takeEntries(qint64 pid);

private:
    QString path_;
    qint64 offset_ = 0;
};

} // namespace bench
