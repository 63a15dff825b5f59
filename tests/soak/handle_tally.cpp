// Counting the handles one process opened and closed, from the simulated token's journal lines.
#include "handle_tally.h"

#include <QFile>

namespace {

enum class Change { Opens, Closes };

struct Rule {
    const char *entry;
    Change change;
    const char *key; // the handle: an output when opened, an input when closed
    HandleTally::Handles HandleTally::*handles;
};

// The value of key= among the fields before rc= (inputs) or after it (outputs).
QByteArray fieldValue(const QList<QByteArray> &fields, const QByteArray &key, bool output)
{
    const QByteArray prefix = key + '=';
    bool pastRc = false;
    for (const QByteArray &field : fields) {
        if (field.startsWith("rc=")) {
            pastRc = true;
            continue;
        }
        if (pastRc == output && field.startsWith(prefix))
            return field.mid(prefix.size());
    }
    return QByteArray();
}

} // namespace

HandleTally::HandleTally(QString journalPath, qint64 pid)
    : path_(std::move(journalPath)),
      prefix_("pid=" + QByteArray::number(pid) + ' ')
{
}

void HandleTally::update()
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset_))
        return;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n'))
            break; // still being written: read again next time
        offset_ += line.size();
        if (line.startsWith(prefix_))
            take(line.mid(prefix_.size()).trimmed().split(' '));
    }
}

void HandleTally::take(const QList<QByteArray> &fields)
{
    static const Rule rules[] = {
        {"SKF_ConnectDev", Change::Opens, "hDev", &HandleTally::connections_},
        {"SKF_DisConnectDev", Change::Closes, "hDev", &HandleTally::connections_},
        {"SKF_SetSymmKey", Change::Opens, "hKey", &HandleTally::keys_},
        {"SKF_CloseHandle", Change::Closes, "hKey", &HandleTally::keys_},
        {"SKF_CreateApplication", Change::Opens, "hApp", &HandleTally::applications_},
        {"SKF_OpenApplication", Change::Opens, "hApp", &HandleTally::applications_},
        {"SKF_CloseApplication", Change::Closes, "hApp", &HandleTally::applications_},
    };
    if (fields.contains("fault=1"))
        return; // an injected failure has no effect at all
    for (const Rule &rule : rules) {
        if (fields.value(0) != rule.entry)
            continue;
        Handles &handles = this->*rule.handles;
        if (rule.change == Change::Closes) {
            handles.live.remove(fieldValue(fields, rule.key, false)); // released even when it fails
        } else if (fields.contains("rc=0x00000000")) {
            handles.live.insert(fieldValue(fields, rule.key, true));
            ++handles.opened;
        }
        return;
    }
}

QStringList HandleTally::open() const
{
    QStringList open;
    const auto list = [&open](const char *key, const Handles &handles) {
        for (const QByteArray &handle : handles.live)
            open << QString::fromLatin1(key) + '=' + QString::fromLatin1(handle);
    };
    list("hDev", connections_);
    list("hKey", keys_);
    list("hApp", applications_);
    open.sort();
    return open;
}
