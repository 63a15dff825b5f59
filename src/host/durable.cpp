// fsync of directories: the parent of a changed name, and every directory a new path needed.
#include "host/durable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool syncDirectory(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool syncParentDirectory(const QString &path)
{
    return syncDirectory(QFileInfo(QDir::cleanPath(path)).path());
}

bool makeDirectoriesDurably(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    QString made;
    for (const QString &part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(made);
        if (::mkdir(name.constData(), 0777) == 0) {
            if (!syncParentDirectory(made)) {
                // Not durable, so not made: a later call makes it again.
                ::rmdir(name.constData());
                syncParentDirectory(made);
                return false;
            }
        } else if (errno != EEXIST || !QFileInfo(made).isDir()) {
            return false;
        }
    }
    return true;
}
