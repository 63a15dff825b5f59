#include "host/driver_utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

const QString dataDir = QStringLiteral("/usr/share/lirn-authentication/modes/ukey-vevovo/data/");

DriverUtils *DriverUtils::instance()
{
    static DriverUtils utils;
    return &utils;
}

void DriverUtils::ensureDir(const QString &path)
{
    QDir dir(path);
    if (dir.exists())
        return;
    if (!dir.mkpath(path))
        qDebug() << "mkdir error:" << dir;
}

void DriverUtils::removePath(const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        QFile::remove(path);
    } else if (info.isDir()) {
        removeTree(path);
    } else if (info.isFile()) {
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        QFile::remove(path);
    }
    // Device nodes, pipes and sockets at path are left alone.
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
