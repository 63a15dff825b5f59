// DriverUtils's files: the data directory made durably and kept root's alone, and paths removed with the
// removal synced.
#include "host/driver_utils.h"
#include "host/durable.h"
#include "host/journal.h"
#include "host/paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const QString dataDir = QLatin1String(paths::kDataDir);

DriverUtils *DriverUtils::instance()
{
    static DriverUtils utils;
    return &utils;
}

bool DriverUtils::ensureDir(const QString &path)
{
    QDir dir(path);
    if (dir.exists() || makeDirectoriesDurably(path)) {
        keepPrivate(path);
        return true;
    }
    qDebug() << "mkdir error:" << dir;
    // The data directory is the one directory the driver makes.
    journalLine(QLatin1String(journal_lines::kDataDirectory) + path + QStringLiteral(" cannot be created"));
    return false;
}

// The records are root's alone: the token library's helper, running as a
// user of its own, can neither list nor read them. An older installation's
// directory, open to every user, is closed here.
void DriverUtils::keepPrivate(const QString &path)
{
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    // Another user's directory is not the daemon's to change (doctor says
    // whose it is).
    if (::stat(name.constData(), &info) != 0 || (info.st_mode & 077) == 0 || info.st_uid != ::geteuid())
        return;
    if (::chmod(name.constData(), info.st_mode & 07700) != 0)
        journalLine(QLatin1String(journal_lines::kDataDirectory) + path
                    + QStringLiteral(" stays open to other users: chmod: ") + QString::fromLocal8Bit(strerror(errno)));
}

bool DriverUtils::removePath(const QString &path)
{
    // A trailing slash would make a link to a directory look like the
    // directory itself, and the tree it points to would go.
    QString entry = path;
    while (entry.size() > 1 && entry.endsWith(QLatin1Char('/')))
        entry.chop(1);
    if (entry.isEmpty())
        return true;
    const QFileInfo info(entry);
    if (info.isSymLink()) {
        QFile::remove(entry);
    } else if (info.isDir()) {
        removeTree(entry);
    } else if (info.isFile()) {
        QFile::setPermissions(entry, QFileDevice::WriteOwner);
        QFile::remove(entry);
    }
    // Device nodes, pipes and sockets at path are left alone.
    const bool gone = !QFileInfo(entry).exists() && !QFileInfo(entry).isSymLink();
    // What went stays gone after a power cut. A parent that is not there
    // holds nothing to sync.
    const QString parent = QFileInfo(QDir::cleanPath(entry)).path();
    const bool durable = syncDirectory(parent) || !QFileInfo::exists(parent);
    return gone && durable;
}

// Depth first, so every directory is empty by the time it is removed. Links
// inside the tree are removed as links: neither followed nor changed.
void DriverUtils::removeTree(const QString &path)
{
    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString entryPath = entry.absoluteFilePath();
        if (!entry.isSymLink() && entry.isDir()) {
            removeTree(entryPath);
            continue;
        }
        if (!entry.isSymLink() && entry.isFile())
            QFile::setPermissions(entryPath, QFileDevice::WriteOwner);
        QFile::remove(entryPath);
    }
    QDir().rmdir(path);
}
