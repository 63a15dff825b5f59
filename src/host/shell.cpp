#include "host/shell.h"

#include <QProcess>

QByteArray runShell(const QString &command)
{
    QProcess child;
    child.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command}, QIODevice::ReadWrite);
    child.waitForFinished(30000);
    return child.readAllStandardOutput();
}
