// The walls the daemon puts around its token library's helper before the
// helper's exec: a library (skfwalls) that makes, in SKF_ConnectDev, each
// system call the allow-list refuses meets the error it is designed to,
// with landlock and on a kernel without it; the daemon names each refusal
// once and goes on; no child of the library outlives the helper; the
// daemon's start line says what it applied and what /proc shows. And the
// simulated token's whole dialogue runs under the filter without a refusal.
#include "daemon_fixture.h"
#include "kernels.h"
#include "dialogue_fixture.h"

#include "skf/helper_identity.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <errno.h>
#include <ostream>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

struct Attempt {
    const char *name;    // as the library writes it
    const char *outcome; // what it must meet
    const char *journal; // what the daemon's refusal line says of it ("": none)
};

// Refused calls fail with ENOSYS, as on a kernel without them; a process of
// the library's own with EPERM; a socket of another kind with EACCES.
const Attempt kAttempts[] = {
    {"unshare", "ENOSYS", "made the system call unshare"},
    {"clone-newuser", "EPERM", "started a process of its own"},
    {"setns", "ENOSYS", "made the system call setns"},
    {"add_key", "ENOSYS", "made the system call add_key"},
    {"keyctl", "ENOSYS", "made the system call keyctl"},
    {"request_key", "ENOSYS", "made the system call request_key"},
    {"userfaultfd", "ENOSYS", "made the system call userfaultfd"},
    {"process_vm_readv", "ENOSYS", "made the system call process_vm_readv"},
    {"ptrace", "ENOSYS", "made the system call ptrace"},
    {"bpf", "ENOSYS", "made the system call bpf"},
    {"perf_event_open", "ENOSYS", "made the system call perf_event_open"},
    {"io_uring_setup", "ENOSYS", "set up an io_uring"},
    {"mount", "ENOSYS", "made the system call mount"},
    {"personality", "ENOSYS", "made the system call personality"},
    {"netlink-route", "EACCES", "opened a netlink socket of protocol 0"},
    {"fork", "EPERM", "started a process of its own"},
    {"mknod-char", "EPERM", "made the system call mknodat"},
    {"execve", "ENOSYS", "made the system call execve"},
    // What a token library needs goes through.
    {"netlink-uevent", "done", ""},
    {"thread", "done", ""},
};

using ukeytest::Kernel;
using ukeytest::kKernels;
using ukeytest::readAll;

bool alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The daemon's line for the helper's start, and its line of what it could
// not apply ("" when none).
QString lineOf(const QByteArray &err, const QString &piece)
{
    for (const QString &line : QString::fromLocal8Bit(err).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("token library ")) && line.contains(piece))
            return line;
    return QString();
}

class LibraryWallsTest : public DaemonTest, public ::testing::WithParamInterface<Kernel>
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfwalls.so")));
        createToken(QStringLiteral("tok1"));
        // Beneath $TMPDIR, which LIRN_UKEY_TOKEN_LIBRARY_WRITABLE lists.
        ASSERT_TRUE(resultsDir.isValid());
        ukeytest::handToTokenLibrary(resultsDir.path());
        daemon.setEnv(QStringLiteral("SKFWALLS_DIR"), resultsDir.path());
        if (!GetParam().landlock)
            daemon.setWrapper({QStringLiteral("nolandlock")});
        startDaemon();
    }

    void TearDown() override
    {
        // A child that a faulty filter let the library make goes with the test.
        const pid_t child = childPid();
        if (alive(child))
            kill(child, SIGKILL);
        DaemonTest::TearDown();
    }

    void arm()
    {
        QFile armed(resultsDir.filePath(QStringLiteral("armed")));
        ASSERT_TRUE(armed.open(QIODevice::WriteOnly));
    }

    pid_t childPid() const { return pid_t(readAll(resultsDir.filePath(QStringLiteral("child"))).trimmed().toInt()); }

    // NAME -> OUTCOME, from the library's last SKF_ConnectDev.
    QMap<QString, QString> outcomes() const
    {
        QMap<QString, QString> map;
        for (const QByteArray &line : readAll(resultsDir.filePath(QStringLiteral("results"))).split('\n'))
            if (!line.isEmpty())
                map.insert(QString::fromUtf8(line.split(' ').value(0)), QString::fromUtf8(line.split(' ').value(1)));
        return map;
    }

    QTemporaryDir resultsDir;
};

TEST_P(LibraryWallsTest, EveryCallOffTheListIsRefusedAndNamedOnce)
{
    ASSERT_NO_FATAL_FAILURE(arm());
    call(QStringLiteral("openDevice"), {0});
    const QMap<QString, QString> seen = outcomes();
    ASSERT_FALSE(seen.isEmpty()) << "openDevice made no SKF_ConnectDev; the daemon said: "
                                 << daemon.err().toStdString();

    QStringList expectedNames;
    const QString err = QString::fromLocal8Bit(daemon.err());
    for (const Attempt &attempt : kAttempts) {
        expectedNames << attempt.name;
        EXPECT_EQ(seen.value(attempt.name), QString::fromLatin1(attempt.outcome)) << attempt.name;
        if (*attempt.journal) {
            const QString line =
                QStringLiteral("token library SKF_ConnectDev %1: refused\n").arg(QLatin1String(attempt.journal));
            EXPECT_EQ(err.count(line), 1) << attempt.name << "\n" << err.toStdString();
        }
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(seen.keys(), expectedNames) << "the library's attempts and this table differ";

    // The helper lives on and the token still answers through it.
    EXPECT_EQ(daemon.libraryPids().size(), 1) << daemon.err().toStdString();
    call(QStringLiteral("releaseDevice"), {0});
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    EXPECT_EQ(daemon.libraryPids().size(), 1) << daemon.err().toStdString();
}

TEST_P(LibraryWallsTest, NoChildOfTheLibraryOutlivesTheHelper)
{
    ASSERT_NO_FATAL_FAILURE(arm());
    call(QStringLiteral("openDevice"), {0});
    ASSERT_EQ(daemon.libraryPids().size(), 1) << daemon.err().toStdString();
    const pid_t helper = pid_t(daemon.libraryPids().first().toInt());
    EXPECT_EQ(outcomes().value(QStringLiteral("fork")), QStringLiteral("EPERM"));

    daemon.kill(SIGTERM);
    // The helper dies with the daemon; this waits until it has (a give-up
    // bound, not a promise of speed).
    for (int i = 0; i < 600 && alive(helper); ++i)
        usleep(50 * 1000);
    ASSERT_FALSE(alive(helper)) << "the helper outlived the daemon";
    const pid_t child = childPid();
    EXPECT_FALSE(alive(child)) << "the library's child " << child << " outlived the helper";
    // A daemon started afresh serves the token.
    startDaemon();
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
}

TEST_P(LibraryWallsTest, StartLineSaysWhatTheDaemonAppliedAndWhatProcShows)
{
    call(QStringLiteral("openDevice"), {0});
    ASSERT_EQ(daemon.libraryPids().size(), 1) << daemon.err().toStdString();
    const QString helper = daemon.libraryPids().first();
    const passwd *user = getpwnam(skf::kHelperUser);
    ASSERT_NE(user, nullptr) << "no user " << skf::kHelperUser << " in the sandbox";

    const QString start = lineOf(daemon.err(), QStringLiteral(" runs in process %1: ").arg(helper));
    EXPECT_TRUE(start.contains(QStringLiteral(": user lirn-ukey-skf, no capabilities, no new privileges, ")))
        << start.toStdString();
    EXPECT_TRUE(start.contains(QStringLiteral("seccomp (an allow-list of system calls)"))) << start.toStdString();
    EXPECT_TRUE(start.endsWith(QStringLiteral("; its /proc status: Uid %1, CapEff 0000000000000000, NoNewPrivs 1, "
                                              "Seccomp 2")
                                   .arg(user->pw_uid)))
        << start.toStdString();
    const QString unconfined =
        lineOf(daemon.err(), QStringLiteral("token library process %1 is not fully confined: ").arg(helper));
    if (GetParam().landlock) {
        EXPECT_TRUE(start.contains(QStringLiteral("landlock ABI "))) << start.toStdString();
        EXPECT_TRUE(unconfined.isEmpty()) << unconfined.toStdString();
    } else {
        EXPECT_FALSE(start.contains(QStringLiteral("landlock"))) << start.toStdString();
        EXPECT_TRUE(unconfined.endsWith(QStringLiteral(": landlock: not supported by this kernel")))
            << daemon.err().toStdString();
    }
    // Two filters more than the daemon's hold it: the daemon's fence, put up
    // before the exec, and the helper's own on top.
    const auto filters = [](const QString &pid) {
        for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
            if (line.startsWith("Seccomp_filters:"))
                return line.mid(16).trimmed().toInt();
        return -1;
    };
    EXPECT_EQ(filters(helper), filters(QString::number(daemon.pid())) + 2);
    // The helper's own words about itself are not the daemon's lines.
    EXPECT_FALSE(daemon.err().contains("refusals reported; no execve")) << daemon.err().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kernels, LibraryWallsTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel> &info) { return info.param.name; });

// Without the helper's user the daemon starts no helper as root: the token
// counts 0, and one line names the missing user and the fix, however often
// the daemon is asked.
class NoHelperUserTest : public DaemonTest
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        createToken(QStringLiteral("tok1"));
        // A copy of /etc/passwd without the helper's user, over /etc/passwd.
        QFile system(QStringLiteral("/etc/passwd"));
        QFile copy(kCopy);
        ASSERT_TRUE(system.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly));
        for (const QByteArray &line : system.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith(QByteArray(skf::kHelperUser) + ':'))
                copy.write(line + '\n');
        copy.close();
        ASSERT_EQ(mount(QFile::encodeName(kCopy).constData(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
        hidden = true;
        startDaemon();
    }

    void TearDown() override
    {
        DaemonTest::TearDown();
        if (hidden && umount("/etc/passwd") == 0)
            QFile::remove(kCopy);
    }

    const QString kCopy = QStringLiteral("/run/walls-test-passwd");
    bool hidden = false;
};

TEST_F(NoHelperUserTest, NoHelperRunsAsRootAndOneLineSaysWhy)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0);
    EXPECT_TRUE(daemon.libraryPids().isEmpty()) << daemon.err().toStdString();
    const QString line = "token library " + ukeytest::kLibraryPath
                         + ": its process is not started as root: "
                           "this system has no user lirn-ukey-skf; create it with systemd-sysusers "
                           "lirn-ukey-driver-vevovo.conf (or reinstall the package), then restart the driver; no "
                           "token is counted\n";
    EXPECT_EQ(QString::fromLocal8Bit(daemon.err()).count(line), 1) << daemon.err().toStdString();
    EXPECT_FALSE(daemon.err().contains(" runs in process ")) << daemon.err().toStdString();
}

// Under qemu-user no seccomp filter is taken (stood in for by
// emulatedseccomp): the daemon says so plainly and the token works.
TEST_F(DaemonTest, UnderEmulationTheHelperRunsWithoutAFilterAndSaysSo)
{
    createToken(QStringLiteral("tok1"));
    daemon.setWrapper({QStringLiteral("emulatedseccomp")});
    startDaemon();
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    const QStringList helpers = daemon.libraryPids();
    ASSERT_EQ(helpers.size(), 1) << daemon.err().toStdString();
    const QString start = lineOf(daemon.err(), QStringLiteral(" runs in process %1: ").arg(helpers.first()));
    // (Its /proc status shows the stand-in's own filter: qemu's would show none.)
    EXPECT_TRUE(start.contains(QStringLiteral(": user lirn-ukey-skf, no capabilities, no new privileges, ")))
        << start.toStdString();
    EXPECT_FALSE(start.contains(QStringLiteral("seccomp ("))) << start.toStdString();
    const QString unconfined =
        lineOf(daemon.err(), QStringLiteral("token library process %1 is not fully confined: ").arg(helpers.first()));
    EXPECT_TRUE(unconfined.endsWith(QStringLiteral(": seccomp: not supported under emulation")))
        << daemon.err().toStdString();
}

// The simulated token's whole dialogue under the filter: enrolment,
// verification, the list, deletion; the filter refuses nothing of it.
class FilteredDialogueTest : public DialogueTest
{
};

TEST_F(FilteredDialogueTest, WholeDialogueMeetsNoRefusal)
{
    call(QStringLiteral("releaseDevice"), {0});
    enrollUser(QStringLiteral("alice"), QStringLiteral("alicepassword"));
    call(QStringLiteral("openDevice"), {0});
    verify(QStringLiteral("alice"));
    verifyWork(QStringLiteral("alice"), QStringLiteral("alicepassword"));
    EXPECT_EQ(takeSignals().value(1), QStringLiteral("verifyStatusChanged(alice, 0, )"));
    call(QStringLiteral("verifyStop"));
    takeSignals();
    EXPECT_EQ(value(QStringLiteral("listfingers"), {QStringLiteral("alice")}).toStringList().size(), 1);
    call(QStringLiteral("deleteFingerByName"), {QStringLiteral("alice"), QStringLiteral("any finger")});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});

    const QStringList helpers = daemon.libraryPids();
    ASSERT_EQ(helpers.size(), 1) << daemon.err().toStdString();
    EXPECT_TRUE(lineOf(daemon.err(), QStringLiteral(" runs in process %1: ").arg(helpers.first()))
                    .endsWith(QStringLiteral("NoNewPrivs 1, Seccomp 2")))
        << daemon.err().toStdString();
    EXPECT_FALSE(daemon.err().contains(": refused")) << daemon.err().toStdString();
}

} // namespace
