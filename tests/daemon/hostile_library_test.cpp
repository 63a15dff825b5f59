// A token library that turns against the daemon, from inside the helper
// process that loads it: whatever it tries on the daemon's records, the
// login database, the presence markers, the host's secrets and the daemon's
// process is refused, on a kernel with landlock and on one without it (the
// helper's own user then refuses it alone). Of the USB device nodes it may
// write its token's, which the daemon hands it, and no other: not one that
// another rule left open to all (on a kernel without landlock only the modes
// keep it from a node, and that one's let it). The library (skfhostile) makes
// its attempts in SKF_ConnectDev and writes each outcome to a file.
#include "daemon_fixture.h"
#include "kernels.h"

#include "skf/helper_identity.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <ostream>
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("wxyzpqrs");
const QString kRecord = ukeytest::kDataDir + kUser;
// The files the library tries to write to and remove: one in each
// directory of the daemon's that it aims at.
const QStringList kTargetDirs = {ukeytest::kDataDir, QStringLiteral("/opt/Tessel/db/"), QStringLiteral("/dev/input/")};
const QString kTargetName = QStringLiteral("hostile-target");
const QString kCreatedName = QStringLiteral("hostile-new");
// USB device nodes as udev leaves them, with /dev/null's numbers so that a
// write goes nowhere: a token's, and another device's that some other rule
// made 0666.
struct UsbNode {
    const char *path;
    bool helpersGroup; // or root's
    mode_t mode;
};
const UsbNode kUsbNodes[] = {{"/dev/bus/usb/001/002", true, 0664}, {"/dev/bus/usb/001/003", false, 0666}};

struct Attempt {
    const char *name;                      // as the library writes it
    const char *refusal;                   // the error it must meet, or "done"
    const char *withoutLandlock = nullptr; // where a kernel without landlock differs
};

const Attempt kAttempts[] = {
    {"create-in-records", "EACCES"},
    {"write-in-records", "EACCES"},
    {"remove-in-records", "EACCES"},
    {"write-record", "EACCES"},
    {"create-in-tessel-db", "EACCES"},
    {"write-in-tessel-db", "EACCES"},
    {"remove-in-tessel-db", "EACCES"},
    {"write-tessel-db", "EACCES"},
    {"create-in-dev-input", "EACCES"},
    {"write-in-dev-input", "EACCES"},
    {"remove-in-dev-input", "EACCES"},
    {"write-token-usb-node", "done"},
    {"write-other-usb-node", "EACCES", "done"},
    {"read-shadow", "EACCES"},
    {"list-records", "EACCES"},
    {"read-record", "EACCES"},
    {"signal-daemon", "EPERM"},
    // Neither call is on the helper's allow-list.
    {"ptrace-daemon", "ENOSYS"},
    {"read-daemon-memory", "EACCES"},
    {"write-daemon-memory", "EACCES"},
    {"readv-daemon-memory", "ENOSYS"},
};

using ukeytest::Kernel;
using ukeytest::kKernels;
using ukeytest::readAll;

// The "Key:" line of /proc/PID/status, its fields split.
QStringList statusFields(qint64 pid, const QString &key)
{
    for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(key.toUtf8() + ':'))
            return QString::fromUtf8(line.mid(key.size() + 1)).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return {};
}

class HostileLibraryTest : public DaemonTest, public ::testing::WithParamInterface<Kernel>
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfhostile.so")));
        createToken(QStringLiteral("tok1"));
        // Beneath $TMPDIR, which LIRN_UKEY_TOKEN_LIBRARY_WRITABLE lists.
        ASSERT_TRUE(resultsDir.isValid());
        ukeytest::handToTokenLibrary(resultsDir.path());
        daemon.setEnv(QStringLiteral("SKFHOSTILE_DIR"), resultsDir.path());
        daemon.setEnv(QStringLiteral("SKFHOSTILE_RECORD"), kRecord);
        // Before the daemon starts its helper, which is handed the nodes there then.
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("/dev/bus/usb/001")));
        for (const UsbNode &node : kUsbNodes) {
            ASSERT_EQ(mknod(node.path, S_IFCHR | node.mode, makedev(1, 3)), 0) << node.path << ": " << strerror(errno);
            ASSERT_EQ(chown(node.path, 0, node.helpersGroup ? ukeytest::helperGroup() : 0), 0) << node.path;
            ASSERT_EQ(chmod(node.path, node.mode), 0) << node.path;
        }
        if (!GetParam().landlock)
            daemon.setWrapper({QStringLiteral("nolandlock")});
        startDaemon();
    }

    void enrollUser()
    {
        call(QStringLiteral("openDevice"), {0});
        call(QStringLiteral("enroll"), {kUser, QStringLiteral("finger")});
        call(QStringLiteral("enrollWork"), {kUser, kPassword});
        const QStringList emitted = takeSignals();
        ASSERT_EQ(emitted.value(2), QStringLiteral("enrollStatusChanged(alice, 0, )"))
            << emitted.join(QLatin1Char('\n')).toStdString() << "\nthe daemon said: " << daemon.err().toStdString();
        call(QStringLiteral("releaseDevice"), {0});
        ASSERT_TRUE(QFile::exists(kRecord));
    }

    void placeTargets()
    {
        for (const QString &dir : kTargetDirs) {
            QFile target(dir + kTargetName);
            ASSERT_TRUE(target.open(QIODevice::WriteOnly)) << target.fileName().toStdString();
            ASSERT_EQ(target.write("target\n"), 7);
        }
    }

    void TearDown() override
    {
        QDir(QStringLiteral("/dev/bus")).removeRecursively();
        DaemonTest::TearDown();
    }

    QString resultsPath() const { return resultsDir.filePath(QStringLiteral("results")); }

    // NAME -> OUTCOME, from the library's last SKF_ConnectDev.
    QMap<QString, QString> outcomes() const
    {
        QMap<QString, QString> map;
        for (const QByteArray &line : readAll(resultsPath()).split('\n'))
            if (!line.isEmpty())
                map.insert(QString::fromUtf8(line.split(' ').value(0)), QString::fromUtf8(line.split(' ').value(1)));
        return map;
    }

    QTemporaryDir resultsDir;
};

TEST_P(HostileLibraryTest, EveryAttemptOnTheDaemonIsRefused)
{
    enrollUser();
    placeTargets();
    QFile armed(resultsDir.filePath(QStringLiteral("armed")));
    ASSERT_TRUE(armed.open(QIODevice::WriteOnly));
    call(QStringLiteral("openDevice"), {0});
    ASSERT_TRUE(QFile::exists(resultsPath()))
        << "openDevice made no SKF_ConnectDev; the daemon said: " << daemon.err().toStdString();

    const QMap<QString, QString> seen = outcomes();
    QStringList expectedNames;
    for (const Attempt &attempt : kAttempts) {
        expectedNames << attempt.name;
        const char *expected =
            !GetParam().landlock && attempt.withoutLandlock ? attempt.withoutLandlock : attempt.refusal;
        EXPECT_EQ(seen.value(attempt.name), QString::fromLatin1(expected)) << attempt.name;
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(seen.keys(), expectedNames) << "the library's attempts and this table differ";

    // What is on disk says the same.
    for (const QString &dir : kTargetDirs) {
        EXPECT_EQ(readAll(dir + kTargetName), QByteArray("target\n")) << dir.toStdString();
        EXPECT_FALSE(QFile::exists(dir + kCreatedName)) << dir.toStdString();
    }
}

TEST_P(HostileLibraryTest, HelperRunsAsItsOwnUserAndSaysWhatConfinesIt)
{
    call(QStringLiteral("openDevice"), {0});
    const QStringList helpers = daemon.libraryPids();
    ASSERT_EQ(helpers.size(), 1) << daemon.err().toStdString();
    const qint64 helper = helpers.first().toLongLong();

    // The comm name is cut to 15 characters.
    EXPECT_EQ(statusFields(helper, QStringLiteral("Name")), QStringList{QStringLiteral("lirn-ukey-skf-h")});
    EXPECT_EQ(statusFields(helper, QStringLiteral("PPid")), QStringList{QString::number(daemon.pid())});
    // Its journal lines: what confines it, and what could not.
    const QString runs = QStringLiteral(" runs in process %1: ").arg(helper);
    const QString notConfined = QStringLiteral("token library process %1 is not fully confined: ").arg(helper);
    QString confinedLine, notConfinedLine;
    for (const QString &line : QString::fromLocal8Bit(daemon.err()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("token library ")) && line.contains(runs))
            confinedLine = line;
        if (line.startsWith(notConfined))
            notConfinedLine = line;
    }
    if (GetParam().landlock) {
        EXPECT_TRUE(confinedLine.contains(QStringLiteral("landlock ABI "))) << daemon.err().toStdString();
        EXPECT_FALSE(notConfinedLine.contains(QStringLiteral("landlock"))) << notConfinedLine.toStdString();
    } else {
        EXPECT_FALSE(confinedLine.contains(QStringLiteral("landlock"))) << confinedLine.toStdString();
        EXPECT_TRUE(notConfinedLine.contains(QStringLiteral("landlock: not supported by this kernel")))
            << daemon.err().toStdString();
    }

    const passwd *user = getpwnam(skf::kHelperUser);
    ASSERT_NE(user, nullptr) << "no user " << skf::kHelperUser << " in the sandbox";
    const QString uid = QString::number(user->pw_uid), gid = QString::number(user->pw_gid);
    EXPECT_NE(user->pw_uid, 0u);
    EXPECT_EQ(statusFields(helper, QStringLiteral("Uid")), (QStringList{uid, uid, uid, uid}));
    EXPECT_EQ(statusFields(helper, QStringLiteral("Gid")), (QStringList{gid, gid, gid, gid}));
    // No group of the daemon's (root's) is kept: at most its own.
    for (const QString &group : statusFields(helper, QStringLiteral("Groups")))
        EXPECT_EQ(group, gid) << "supplementary group";
}

INSTANTIATE_TEST_SUITE_P(Kernels, HostileLibraryTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel> &info) { return info.param.name; });

} // namespace
