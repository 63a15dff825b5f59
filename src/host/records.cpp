#include "host/records.h"

#include "host/driver_utils.h"
#include "service/driver_service.h"
#include "skf/name_list.h"

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

bool isSafeUserId(const QString &userId)
{
    return !userId.isEmpty() && userId != QLatin1String(".") && userId != QLatin1String("..")
        && !userId.contains(QLatin1Char('/')) && !userId.contains(QChar(0));
}

bool isEnrollableUserId(const QString &userId)
{
    return isSafeUserId(userId) && applicationName(userId).size() < int(skf::kNameListSize);
}

QByteArray applicationName(const QString &userId)
{
    return userId.toLocal8Bit();
}

QString markerPath(const QString &userId)
{
    return dataDir + userId;
}

bool markerExists(const QString &userId)
{
    const QFileInfo info(markerPath(userId));
    return info.exists() || info.isSymLink();
}

bool writeMarker(const QString &userId)
{
    const QByteArray path = markerPath(userId).toLocal8Bit();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool removeMarker(const QString &userId)
{
    if (!isSafeUserId(userId))
        return true;
    DriverUtils::instance()->removePath(markerPath(userId));
    return !markerExists(userId);
}

QString userIdOfApplication(const std::string &name)
{
    const QString userId = QString::fromLocal8Bit(name.data(), int(name.size()));
    if (!isSafeUserId(userId) || applicationName(userId).toStdString() != name)
        return QString();
    return userId;
}

QStringList LirnUkeyDriverVevovoDbusService::listfingers(const QString &userId)
{
    if (isSafeUserId(userId) && markerExists(userId))
        return {QStringLiteral("UKey")};
    return {};
}
