// Resetting the sandbox's fixed paths between tests.
#include "ukeytest.h"

#include "harness_internal.h"
#include "skf/helper_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace ukeytest {
namespace {

constexpr long kOverlayMagic = 0x794c7630; // OVERLAYFS_SUPER_MAGIC
const QString kDefaultLocale = QStringLiteral("LANG=en_US.UTF-8\n");
const QString kLocalePath = QStringLiteral("/etc/default/locale");
const QString kDevInfoSchema = QStringLiteral("CREATE TABLE dev_info(symlink TEXT, status INTEGER);"
                                              "INSERT INTO dev_info VALUES('input/ukeyvevovo', 0);");

// An unset variable and an empty one both give an empty string.
QString sandboxVariable(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

bool removeEntry(const QFileInfo &entry)
{
    // A symbolic link to a directory is removed as a link. removeRecursively runs only on real
    // directories, so a link's target is left alone.
    if (entry.isDir() && !entry.isSymLink())
        return QDir(entry.filePath()).removeRecursively();
    return QFile::remove(entry.filePath());
}

// Leaves path an empty, writable directory, whatever a test put there
// (including a file or a symbolic link in place of the directory itself).
void makeEmptyDirectory(const QString &path)
{
    const QFileInfo info(path);
    // The entry is removed first when it is a symbolic link (even one to a directory) or any
    // non-directory. A real directory is kept and only emptied below.
    if ((info.exists() || info.isSymLink()) && (!info.isDir() || info.isSymLink()))
        removeEntry(info);
    if (!QDir().mkpath(path)) {
        ADD_FAILURE() << "cannot create " << path.toStdString();
        return;
    }
    // Mode 0755: only the owner may write, while group and others may list and enter.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QDir dir(path);
    // Hidden and system entries are listed too, so dot files, device nodes and sockets that a test
    // left behind are removed as well.
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!removeEntry(entry))
            ADD_FAILURE() << "cannot remove " << entry.filePath().toStdString();
    }
}

void recreateTesselDb()
{
    // The database's whole directory is emptied first, so any other file a test left beside
    // tessel.db goes with it, and sqlite3 creates the database from nothing.
    makeEmptyDirectory(QFileInfo(kTesselDb).path());
    const Result created = run("sqlite3", {kTesselDb, kDevInfoSchema});
    if (created.exitCode != 0)
        ADD_FAILURE() << "cannot create " << kTesselDb.toStdString() << ": " << created.err.toStdString();
}

void truncateSyslog()
{
    // Lines still on their way from a daemon of the previous test land first.
    detail::syncSyslog();
    QFile file(sandboxVariable("SANDBOX_SYSLOG"));
    // Opening with Truncate and closing when file goes out of scope leaves the file empty but
    // still in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot truncate " << file.fileName().toStdString();
}

// Writes a file by renaming a complete copy over it: a daemon that has the old
// file open or mapped keeps its own copy intact.
bool replaceFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    // Nothing reaches path unless commit succeeds. A failed open, write or rename leaves the old
    // file as it was and returns false.
    return file.commit();
}

} // namespace

namespace detail {

void requireSandbox()
{
    struct statfs fs {
    };
    // A failing statfs counts as not overlaid.
    const bool overlaid = statfs(kLibraryDir.toLocal8Bit().constData(), &fs) == 0 && fs.f_type == kOverlayMagic;
    // All three must hold: SANDBOX is exactly "1", the library directory is on the overlay, and
    // SANDBOX_SYSLOG is non-empty.
    if (qgetenv("SANDBOX") == "1" && overlaid && !qEnvironmentVariableIsEmpty("SANDBOX_SYSLOG"))
        return;
    fprintf(stderr, "ukeytest: not inside scripts/sandbox; refusing to touch the host's paths\n");
    // Aborting, rather than recording a failure, stops the whole test binary before any helper
    // deletes or rewrites a host path.
    std::abort();
}

} // namespace detail

QString buildDir()
{
    return sandboxVariable("SANDBOX_BUILD_DIR");
}

QString libPath(const QString &fileName)
{
    return buildDir() + "/lib/" + fileName;
}

void handToTokenLibrary(const QString &path)
{
    const skf::HelperIdentity helper = skf::helperIdentity();
    // A missing helper identity and a failed chown are both reported as one test failure. The
    // path's mode is left unchanged.
    if (!helper.found || ::chown(QFile::encodeName(path).constData(), helper.uid, helper.gid) != 0)
        ADD_FAILURE() << "cannot give " << path.toStdString() << " to " << skf::kHelperUser;
}

void resetSandbox()
{
    // Daemons are killed before any directory is emptied, so no daemon from the previous test is
    // running while its files are removed.
    detail::requireSandbox();
    detail::killAllDaemons();
    makeEmptyDirectory(sandboxVariable("SKFSIM_DIR"));
    // A directory that makeEmptyDirectory had to recreate belongs to this process's user, so it is
    // handed back to the helper's user every time.
    handToTokenLibrary(sandboxVariable("SKFSIM_DIR"));
    makeEmptyDirectory("/usr/share/lirn-authentication");
    makeEmptyDirectory("/dev/input");
    recreateTesselDb();
    writeLocale(kDefaultLocale.toUtf8());
    // Truncation comes after the daemons are killed, so their last lines are cleared here and do
    // not show up in the next test's log.
    truncateSyslog();
    installTokenLibrary(libPath("libskfsim.so"));
    // The parent directory is made first. replaceFile leaves kUdevControl as an empty file,
    // whatever stood there before.
    if (!QDir().mkpath(QFileInfo(kUdevControl).path()) || !replaceFile(kUdevControl, QByteArray()))
        ADD_FAILURE() << "cannot create " << kUdevControl.toStdString();
}

void removeUdevControl()
{
    detail::requireSandbox();
    // A file that is already absent is not a failure; only an existing one that cannot be removed
    // is.
    if (QFileInfo::exists(kUdevControl) && !QFile::remove(kUdevControl))
        ADD_FAILURE() << "cannot remove " << kUdevControl.toStdString();
}

unsigned helperGroup()
{
    detail::requireSandbox();
    const group *found = getgrnam(skf::kHelperUser);
    // getgrnam returns null when the group does not exist, which gives 0.
    return found ? found->gr_gid : 0;
}

void writeLocale(const QByteArray &content)
{
    detail::requireSandbox();
    if (!QDir().mkpath(QFileInfo(kLocalePath).path()) || !replaceFile(kLocalePath, content))
        ADD_FAILURE() << "cannot write " << kLocalePath.toStdString();
}

void removeLocale()
{
    detail::requireSandbox();
    if (QFileInfo::exists(kLocalePath) && !QFile::remove(kLocalePath))
        ADD_FAILURE() << "cannot remove " << kLocalePath.toStdString();
}

void installTokenLibrary(const QString &path)
{
    detail::requireSandbox();
    // An empty path means removing the installed library, and a library that is already absent
    // counts as success.
    if (path.isEmpty()) {
        if (QFileInfo::exists(kLibraryPath) && !QFile::remove(kLibraryPath))
            ADD_FAILURE() << "cannot remove " << kLibraryPath.toStdString();
        return;
    }
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read token library " << path.toStdString();
        return;
    }
    // The source is read whole and renamed into place, so kLibraryPath never exists half-written.
    if (!replaceFile(kLibraryPath, source.readAll()))
        ADD_FAILURE() << "cannot install " << path.toStdString() << " as " << kLibraryPath.toStdString();
}

} // namespace ukeytest
