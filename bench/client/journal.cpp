// Reading the token library's call journal in slices: the lines one process added since the last read.
#include "journal.h"

#include <QFile>

namespace bench {

JournalReader::JournalReader(QString path) : path_(std::move(path))
{
    offset_ = QFile(path_).size(); // what came before is not ours to read
}

QStringList JournalReader::takeEntries(qint64 pid)
{
    QFile file(path_);
    QStringList entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    file.seek(offset_);
    const QByteArray prefix = "pid=" + QByteArray::number(pid) + ' ';
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            break; // a line still being written is read next time
        offset_ += line.size();
        if (line.startsWith(prefix))
            entries << QString::fromLatin1(line.mid(prefix.size()).split(' ').value(0).trimmed());
    }
    return entries;
}

} // namespace bench
