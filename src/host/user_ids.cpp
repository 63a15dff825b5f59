// Which user ids are safe as file and application names, and the mapping between user ids and application names.
#include "host/user_ids.h"

bool isSafeUserId(const QString &userId)
{
    return !userId.isEmpty() && userId != QLatin1String(".") && userId != QLatin1String("..")
           && !userId.contains(QLatin1Char('/')) && !userId.contains(QChar(0));
}

QByteArray applicationName(const QString &userId)
{
    return userId.toLocal8Bit();
}

QString userIdOfApplication(const std::string &name)
{
    const QString userId = QString::fromLocal8Bit(name.data(), int(name.size()));
    if (!isSafeUserId(userId) || applicationName(userId).toStdString() != name)
        return QString();
    return userId;
}
