// Writing the administrator's lines, and making text from elsewhere printable before it is written.
#include "host/journal.h"

#include <QByteArray>

#include <stdio.h>

// Written at once, so that lines of other writers never cut into it.
void journalLine(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

QString printableText(QString text)
{
    for (QChar &c : text) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return text;
}

void presenceNotRecorded(const QString &reason)
{
    journalLine(QLatin1String(journal_lines::kPresenceNotRecorded) + reason);
}
