// The marker files: their names, created without following links and synced, removed durably; and listfingers.
#include "host/records.h"

#include "host/driver_utils.h"
#include "service/driver_service.h"
#include "skf/name_list.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The data directory itself, opened without following a link that stands in
// its place: records are looked up, written and removed only in it, never
// wherever such a link leads.
class DataDirectory
{
public:
    DataDirectory()
        : fd(::open(QFile::encodeName(QDir::cleanPath(dataDir)).constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    ~DataDirectory()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DataDirectory(const DataDirectory &) = delete;
    DataDirectory &operator=(const DataDirectory &) = delete;

    bool isOpen() const { return fd >= 0; }
    int get() const { return fd; }

private:
    int fd;
};

} // namespace

bool isEnrollableUserId(const QString &userId)
{
    return isSafeUserId(userId) && applicationName(userId).size() < int(skf::kNameListSize);
}

QString markerPath(const QString &userId)
{
    return dataDir + userId;
}

bool markerExists(const QString &userId)
{
    const DataDirectory dir;
    struct stat entry;
    return dir.isOpen()
           && ::fstatat(dir.get(), QFile::encodeName(userId).constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
}

bool writeMarker(const QString &userId)
{
    const DataDirectory dir;
    if (!dir.isOpen())
        return false;
    const QByteArray name = QFile::encodeName(userId);
    const int fd =
        ::openat(dir.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Durable before the enrolment is reported: the file, then its name.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (synced && ::fsync(dir.get()) == 0)
        return true;
    // A record that may not survive is not left to stand in the meantime:
    // it would say "enrolled" for an enrolment that failed.
    ::unlinkat(dir.get(), name.constData(), 0);
    ::fsync(dir.get());
    return false;
}

bool removeMarker(const QString &userId)
{
    if (!isSafeUserId(userId))
        return true;
    if (!DataDirectory().isOpen())
        return !markerExists(userId);
    const bool durablyGone = DriverUtils::instance()->removePath(markerPath(userId));
    return durablyGone && !markerExists(userId);
}

QStringList LirnUkeyDriverVevovoDbusService::listfingers(const QString &userId)
{
    if (isSafeUserId(userId) && markerExists(userId))
        return {QStringLiteral("UKey")};
    return {};
}
