// The token library in its helper process: a library that stalls in any
// entry point the daemon calls, crashes, or hangs while loading takes only its
// helper with it. The daemon answers the caller, names what happened in one
// journal line, withdraws the token's presence and runs on under its name;
// the next call has a new helper, unless helpers failed too often lately.
#include "reliability_fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using reliability::driverRow;
using reliability::linesStarting;
using reliability::marked;
using reliability::runSkfsim;
using reliability::waitUntil;

// The bound these tests give a call, and the one the daemon keeps otherwise.
constexpr int kTestBoundMs = 1500;
constexpr int kBoundMs = 15000;
const QString kTestBound = QStringLiteral("1.5 s");
constexpr unsigned kStalled = 0x0A00000F;   // SAR_TIMEOUTERR
constexpr unsigned kNoLibrary = 0x0A00000C; // SAR_NOTINITIALIZEERR
const QString kPassword = QStringLiteral("secret42");
// How long a test waits for what must happen (a look, a new helper) before it
// calls it a failure: a give-up for a daemon under the sanitizers on a busy
// machine, not a promise of speed.
constexpr int kGiveUpMs = 60000;

QString stallLine(const QString &entry, const QString &bound)
{
    return QStringLiteral("token library call %1 has not returned after %2: its process is stopped and the "
                          "token's presence withdrawn")
        .arg(entry, bound);
}

QString crashLine(const QString &entry)
{
    return QStringLiteral("token library process died in %1: killed by signal 11 (Segmentation fault); the "
                          "token's presence is withdrawn")
        .arg(entry);
}

// Where the library fails: the call that meets it, after what leads there.
enum class Where {
    Startup,      // the start-up look at the token
    PresenceLook, // a look after a USB event
    DeviceName,   // getDeviceName
    OpenDevice,   // openDevice(0)
    Enroll,       // enroll, the token open
    EnrollWork,   // enrollWork, after enroll
    VerifyWork,   // verifyWork, after verify, the user enrolled
    Reset,        // resetDevice, the user enrolled
    Release,      // releaseDevice, the token open
};

struct FailureRow {
    const char *name;
    Where where;
    const char *entry;
    const char *answer; // the signal the caller gets, "" for none
};

void PrintTo(const FailureRow &row, std::ostream *os)
{
    *os << row.name;
}

class TokenLibraryTest : public DaemonTest
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        createToken(QStringLiteral("tok1"));
        daemon.setEnv(QStringLiteral("UKEY_TEST_CALL_BOUND_MS"), QString::number(kTestBoundMs));
    }

    QStringList helperPids() const { return daemon.libraryPids(); }

    void enrolAlice()
    {
        call(QStringLiteral("openDevice"), {0});
        call(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
        call(QStringLiteral("enrollWork"), {QStringLiteral("alice"), kPassword});
        ASSERT_TRUE(QFile::exists(ukeytest::kDataDir + QStringLiteral("alice")));
        call(QStringLiteral("releaseDevice"), {0});
    }

    // Everything up to the failing call; the fault is set after it.
    void leadTo(Where where)
    {
        if (where == Where::Startup)
            return;
        startDaemon();
        ASSERT_TRUE(marked());
        if (where == Where::VerifyWork || where == Where::Reset)
            enrolAlice();
        if (where == Where::Enroll || where == Where::EnrollWork || where == Where::VerifyWork
            || where == Where::Release)
            call(QStringLiteral("openDevice"), {0});
        if (where == Where::EnrollWork)
            call(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
        if (where == Where::VerifyWork)
            call(QStringLiteral("verify"), {QStringLiteral("alice"), 3});
        takeSignals();
    }

    // The call that meets the fault; false when it was not answered.
    bool meetFault(Where where)
    {
        const auto answered = [this](const QString &method, const QVariantList &args) {
            return client->call(method, args, 30000).type() == QDBusMessage::ReplyMessage;
        };
        switch (where) {
        case Where::Startup: return daemon.start(true, kBoundMs + 10000);
        case Where::PresenceLook:
            runSkfsim({QStringLiteral("uevent"), QStringLiteral("add")});
            return waitUntil(
                [this] {
                    const QByteArray err = daemon.err();
                    return err.contains("token library call ") || err.contains("token library process died");
                },
                kBoundMs + 10000);
        case Where::DeviceName: return answered(QStringLiteral("getDeviceName"), {});
        case Where::OpenDevice: return answered(QStringLiteral("openDevice"), {0});
        case Where::Enroll: return answered(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
        case Where::EnrollWork: return answered(QStringLiteral("enrollWork"), {QStringLiteral("alice"), kPassword});
        case Where::VerifyWork: return answered(QStringLiteral("verifyWork"), {QStringLiteral("alice"), kPassword});
        case Where::Reset: return answered(QStringLiteral("resetDevice"), {0});
        case Where::Release: return answered(QStringLiteral("releaseDevice"), {0});
        }
        return false;
    }

    // After the failure: the daemon runs on under its name, the presence is
    // withdrawn, and the next call is served by a new helper, after which a
    // look brings the presence back.
    void expectContainedFailure(const QString &line, qint64 startedPid, Where where)
    {
        EXPECT_TRUE(daemon.isRunning()) << daemon.describeExit().toStdString();
        EXPECT_EQ(daemon.pid(), startedPid);
        EXPECT_TRUE(client->nameHasOwner());
        const QStringList failures = linesStarting(daemon.err(), line.left(line.indexOf(QLatin1Char(':'))));
        EXPECT_EQ(failures, QStringList{line}) << daemon.err().toStdString();
        if (where == Where::Startup) {
            EXPECT_FALSE(marked());
            EXPECT_EQ(driverRow(), QStringLiteral("0"));
        } else {
            EXPECT_TRUE(waitUntil([this] { return daemon.err().contains("\ntoken removed\n"); }, kGiveUpMs))
                << daemon.err().toStdString();
        }
        EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1) << daemon.err().toStdString();
        QStringList helpers = helperPids();
        EXPECT_GE(helpers.size(), 2) << "no new helper after the failure: " << daemon.err().toStdString();
        EXPECT_EQ(helpers.removeDuplicates(), 0);
        EXPECT_TRUE(waitUntil([] { return marked() && driverRow() == QLatin1String("1"); }, kGiveUpMs))
            << "the presence stays withdrawn while the library answers again: marker " << marked() << ", row "
            << driverRow().toStdString();
    }
};

class StallTest : public TokenLibraryTest, public ::testing::WithParamInterface<FailureRow>
{
};

// Every entry point the daemon calls, stalled where the daemon calls it.
TEST_P(StallTest, CallIsAnsweredAfterTheBoundAndTheDaemonRunsOn)
{
    const FailureRow row = GetParam();
    const QString entry = QLatin1String(row.entry);
    ASSERT_NO_FATAL_FAILURE(leadTo(row.where));
    if (row.where == Where::Startup) {
        QFile(ukeytest::kPresenceMarker).open(QIODevice::WriteOnly);
        ukeytest::sql(QStringLiteral("update dev_info set status = 1"));
    }
    runSkfsim({QStringLiteral("fail"), entry, QStringLiteral("hold"), QStringLiteral("--count"), QStringLiteral("1")});
    daemon.takeOut();
    QElapsedTimer answered;
    answered.start();
    ASSERT_TRUE(meetFault(row.where)) << daemon.error().toStdString() << daemon.err().toStdString();
    // The daemon's deadline is taken after the call reached it, on the
    // monotonic clock in whole milliseconds, and poll() never returns early:
    // a busy machine only makes this later.
    EXPECT_GE(answered.elapsed(), kTestBoundMs - 200) << "gave up before the bound";
    // Answered by the daemon's own bound (its stall line, naming the bound
    // this test set, was written before the answer), not by the caller's
    // give-up nor by a later bound of the daemon's.
    EXPECT_TRUE(daemon.err().contains(stallLine(entry, kTestBound).toUtf8())) << daemon.err().toStdString();
    if (*row.answer) {
        const QStringList signalsSeen = takeSignals();
        EXPECT_TRUE(!signalsSeen.isEmpty() && signalsSeen.last().startsWith(QLatin1String(row.answer)))
            << signalsSeen.join(QStringLiteral(" | ")).toStdString();
    }
    // The call that stalled is traced with the code of a stall (the close of
    // an application is not traced at all).
    if (entry != QLatin1String("SKF_CloseApplication")) {
        EXPECT_TRUE(daemon.out().contains(entry.toUtf8() + " dwRet=" + QByteArray::number(kStalled)))
            << daemon.out().toStdString();
    }
    expectContainedFailure(stallLine(entry, kTestBound), daemon.pid(), row.where);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCalledEntryPoint, StallTest,
    ::testing::Values(
        FailureRow{"StartupEnumDev", Where::Startup, "SKF_EnumDev", ""},
        FailureRow{"PresenceLookEnumDev", Where::PresenceLook, "SKF_EnumDev", ""},
        FailureRow{"DeviceNameEnumDev", Where::DeviceName, "SKF_EnumDev", ""},
        FailureRow{"DeviceNameConnectDev", Where::DeviceName, "SKF_ConnectDev", ""},
        FailureRow{"DeviceNameGetDevInfo", Where::DeviceName, "SKF_GetDevInfo", ""},
        FailureRow{"DeviceNameDisConnectDev", Where::DeviceName, "SKF_DisConnectDev", ""},
        FailureRow{"OpenDeviceConnectDev", Where::OpenDevice, "SKF_ConnectDev", ""},
        FailureRow{"EnrollEnumApplication", Where::Enroll, "SKF_EnumApplication", "enrollStatusChanged(alice, 1, "},
        FailureRow{"EnrollWorkGetDevInfo", Where::EnrollWork, "SKF_GetDevInfo", "enrollStatusChanged(alice, 1, "},
        FailureRow{"EnrollWorkGenRandom", Where::EnrollWork, "SKF_GenRandom", "enrollStatusChanged(alice, 1, "},
        FailureRow{"EnrollWorkSetSymmKey", Where::EnrollWork, "SKF_SetSymmKey", "enrollStatusChanged(alice, 1, "},
        FailureRow{"EnrollWorkEncryptInit", Where::EnrollWork, "SKF_EncryptInit", "enrollStatusChanged(alice, 1, "},
        FailureRow{"EnrollWorkEncrypt", Where::EnrollWork, "SKF_Encrypt", "enrollStatusChanged(alice, 1, "},
        FailureRow{"EnrollWorkCloseHandle", Where::EnrollWork, "SKF_CloseHandle", "enrollStatusChanged(alice, 1, "},
        FailureRow{"EnrollWorkDevAuth", Where::EnrollWork, "SKF_DevAuth", "enrollStatusChanged(alice, 1, "},
        FailureRow{"EnrollWorkCreateApplication", Where::EnrollWork, "SKF_CreateApplication",
                   "enrollStatusChanged(alice, 1, "},
        // The application is made by then; its close is not looked at.
        FailureRow{"EnrollWorkCloseApplication", Where::EnrollWork, "SKF_CloseApplication",
                   "enrollStatusChanged(alice, 0, "},
        FailureRow{"VerifyWorkOpenApplication", Where::VerifyWork, "SKF_OpenApplication",
                   "verifyStatusChanged(alice, 1, "},
        FailureRow{"VerifyWorkVerifyPIN", Where::VerifyWork, "SKF_VerifyPIN", "verifyStatusChanged(alice, 1, "},
        FailureRow{"ResetDeleteApplication", Where::Reset, "SKF_DeleteApplication", "restStatus(, 1, "},
        FailureRow{"ReleaseDisConnectDev", Where::Release, "SKF_DisConnectDev", ""}),
    [](const ::testing::TestParamInfo<FailureRow> &info) { return std::string(info.param.name); });

// Without a test's bound, a call waits the daemon's own 15 s.
TEST_F(TokenLibraryTest, StallIsBoundedByFifteenSeconds)
{
    daemon.setEnv(QStringLiteral("UKEY_TEST_CALL_BOUND_MS"), QString());
    startDaemon();
    runSkfsim({QStringLiteral("fail"), QStringLiteral("SKF_GetDevInfo"), QStringLiteral("hold"),
               QStringLiteral("--count"), QStringLiteral("1")});
    QElapsedTimer answered;
    answered.start();
    const QDBusMessage reply = client->call(QStringLiteral("getDeviceName"), {}, 30000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_GE(answered.elapsed(), kBoundMs - 500) << "gave up before the bound";
    // Answered by the daemon's 15 s bound (its stall line was written before
    // the answer), not by the caller's give-up of 30 s.
    EXPECT_TRUE(daemon.err().contains(stallLine(QStringLiteral("SKF_GetDevInfo"), QStringLiteral("15 s")).toUtf8()))
        << daemon.err().toStdString();
    expectContainedFailure(stallLine(QStringLiteral("SKF_GetDevInfo"), QStringLiteral("15 s")), daemon.pid(),
                           Where::DeviceName);
}

class CrashTest : public TokenLibraryTest, public ::testing::WithParamInterface<FailureRow>
{
};

TEST_P(CrashTest, CallIsAnsweredAtOnceAndTheDaemonRunsOn)
{
    const FailureRow row = GetParam();
    const QString entry = QLatin1String(row.entry);
    ASSERT_NO_FATAL_FAILURE(leadTo(row.where));
    runSkfsim({QStringLiteral("fail"), entry, QStringLiteral("crash"), QStringLiteral("--count"), QStringLiteral("1")});
    ASSERT_TRUE(meetFault(row.where)) << daemon.error().toStdString() << daemon.err().toStdString();
    // Answered on the helper's death, which its line names, not once the
    // bound ran out on a helper already gone (that would be a stall line).
    EXPECT_TRUE(daemon.err().contains(crashLine(entry).toUtf8())) << daemon.err().toStdString();
    EXPECT_FALSE(daemon.err().contains("token library call "))
        << "a helper that died was waited for: " << daemon.err().toStdString();
    if (*row.answer) {
        const QStringList signalsSeen = takeSignals();
        EXPECT_TRUE(!signalsSeen.isEmpty() && signalsSeen.last().startsWith(QLatin1String(row.answer)))
            << signalsSeen.join(QStringLiteral(" | ")).toStdString();
    }
    expectContainedFailure(crashLine(entry), daemon.pid(), row.where);
}

INSTANTIATE_TEST_SUITE_P(Places, CrashTest,
                         ::testing::Values(FailureRow{"StartupEnumDev", Where::Startup, "SKF_EnumDev", ""},
                                           FailureRow{"PresenceLookEnumDev", Where::PresenceLook, "SKF_EnumDev", ""},
                                           FailureRow{"VerifyWorkVerifyPIN", Where::VerifyWork, "SKF_VerifyPIN",
                                                      "verifyStatusChanged(alice, 1, "}),
                         [](const ::testing::TestParamInfo<FailureRow> &info) { return std::string(info.param.name); });

// A library whose constructor never returns: the daemon claims its name after
// the bound and counts no token.
TEST_F(TokenLibraryTest, LibraryStuckWhileLoadingCountsNoToken)
{
    runSkfsim({QStringLiteral("hang-at-load"), QStringLiteral("on")});
    QElapsedTimer claimed;
    claimed.start();
    const bool started = daemon.start(true, kBoundMs + 10000);
    runSkfsim({QStringLiteral("hang-at-load"), QStringLiteral("off")});
    ASSERT_TRUE(started) << daemon.error().toStdString();
    EXPECT_GE(claimed.elapsed(), kTestBoundMs - 200);
    const QStringList lines = linesStarting(daemon.err(), QStringLiteral("token library "));
    EXPECT_EQ(lines, QStringList{QStringLiteral("token library %1 has not loaded after %2: its process is stopped; "
                                                "no token is counted")
                                     .arg(ukeytest::kLibraryPath, kTestBound)});
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0);
    EXPECT_FALSE(marked());
    EXPECT_EQ(driverRow(), QStringLiteral("0"));
}

// Helpers that keep failing are not started again for a while: calls are
// answered at once meanwhile.
TEST_F(TokenLibraryTest, RepeatedFailuresStopNewHelpersForAWhile)
{
    runSkfsim({QStringLiteral("fail"), QStringLiteral("SKF_EnumDev"), QStringLiteral("crash")});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();   // the first failure, at start-up
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0); // the second
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0); // the third
    EXPECT_EQ(linesStarting(daemon.err(), QStringLiteral("token library process failed ")),
              QStringList{QStringLiteral("token library process failed 3 times within 300 s: no new one is started "
                                         "for 300 s; every token call fails at once until then")});
    EXPECT_EQ(helperPids().size(), 3);
    daemon.takeOut();
    const QByteArray journalBefore = daemon.err();
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0);
    // Failed at once: no helper was started or waited for on the way (no
    // line of a helper's start, load or failure).
    EXPECT_EQ(linesStarting(daemon.err().mid(journalBefore.size()), QStringLiteral("token library ")), QStringList())
        << daemon.err().toStdString();
    EXPECT_EQ(daemon.takeOut(), "\nSKF_EnumDev dwRet=" + QByteArray::number(kNoLibrary) + "\n\n");
    EXPECT_EQ(helperPids().size(), 3) << "a helper was started during the back-off";
    EXPECT_TRUE(daemon.isRunning());
}

// The vendor's library is mapped by the helper only.
TEST_F(TokenLibraryTest, DaemonNeverMapsTheLibrary)
{
    startDaemon();
    ASSERT_FALSE(value(QStringLiteral("getDeviceName")).toString().isEmpty());
    const auto maps = [](const QString &pid) {
        QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
    };
    const QByteArray library = ukeytest::kLibraryPath.toUtf8();
    EXPECT_FALSE(maps(QString::number(daemon.pid())).contains(library));
    const QStringList helpers = helperPids();
    ASSERT_EQ(helpers.size(), 1) << daemon.err().toStdString();
    EXPECT_TRUE(maps(helpers.first()).contains(library)) << "the helper has not loaded " << library.toStdString();
}

// A HID token plugged in after the helper started has a node the helper may
// not write: the next look replaces the idle helper with one that may. A
// keyboard's node (root's, 0600, as udev leaves it) changes nothing. The
// library (tests/fixtures/skfprobe.c) tries the node as each helper loads it.
TEST_F(TokenLibraryTest, HidTokenPluggedInLaterGetsAHelperThatMayWriteItsNode)
{
    const unsigned group = ukeytest::helperGroup();
    ASSERT_NE(group, 0u) << "no group lirn-ukey-skf in the sandbox";
    ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfprobe.so")));
    daemon.setEnv(QStringLiteral("SKFPROBE_NODES"), QStringLiteral("/dev/hidraw7"));
    startDaemon();
    ASSERT_EQ(helperPids().size(), 1);
    ASSERT_EQ(mknod("/dev/hidraw6", S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
    // The look lists the tokens once it has kept or replaced the helper.
    const int outBefore = daemon.out().size();
    runSkfsim({QStringLiteral("uevent"), QStringLiteral("add")});
    EXPECT_TRUE(waitUntil([&] { return daemon.out().mid(outBefore).contains("SKF_EnumDev dwRet=0"); }, kGiveUpMs))
        << daemon.err().toStdString();
    EXPECT_EQ(helperPids().size(), 1) << "a keyboard's node replaced the helper";
    unlink("/dev/hidraw6");
    ASSERT_EQ(mknod("/dev/hidraw7", S_IFCHR | 0660, makedev(1, 3)), 0) << strerror(errno);
    ASSERT_EQ(chown("/dev/hidraw7", 0, group), 0) << strerror(errno);
    ASSERT_EQ(chmod("/dev/hidraw7", 0660), 0) << strerror(errno);
    runSkfsim({QStringLiteral("uevent"), QStringLiteral("add")});
    EXPECT_TRUE(waitUntil([this] { return helperPids().size() == 2; }, kGiveUpMs)) << daemon.err().toStdString();
    EXPECT_TRUE(daemon.isRunning());
    EXPECT_FALSE(daemon.err().contains("token library call ")) << "a helper let go is no failure";
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    unlink("/dev/hidraw7");
    const QStringList tries = linesStarting(daemon.err(), QStringLiteral("skfprobe: write /dev/hidraw7: "));
    EXPECT_EQ(tries, (QStringList{QStringLiteral("skfprobe: write /dev/hidraw7: No such file or directory"),
                                  QStringLiteral("skfprobe: write /dev/hidraw7: done")}))
        << daemon.err().toStdString();
}

} // namespace
