// A host's everyday faults, made real in the sandbox: a framework that holds
// its database locked across a plug or across the package's removal, a
// caller that opens the token and goes, a session that lasts, and a device
// list longer than the first buffer size offered. (A token library that
// stalls: token_library_test.cpp.)
#include "reliability_fixture.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>

namespace {

using reliability::driverRow;
using reliability::linesStarting;
using reliability::marked;
using reliability::runSkfsim;
using reliability::waitUntil;

// How long a withdrawal waits for a lock.
constexpr int kWithdrawLockWaitMs = 20000;
constexpr int kPostponedLookBoundMs = 30000;
const QString kDatabase = ukeytest::kTesselDb;
// How long a test waits for what must happen (a look, a row written once the
// lock went) before it calls it a failure: a give-up for a daemon under the
// sanitizers on a busy machine, not a promise of speed.
constexpr int kGiveUpMs = 60000;
// The daemon's longest pause between two tries of a row update, and how late
// its (coarse) timer may let it be.
constexpr int kLongestRetryMs = 8000 * 105 / 100;
constexpr unsigned kBufferTooSmall = 0x0A000020; // SAR_BUFFER_TOO_SMALL

class EverydayFaultsTest : public DaemonTest
{
protected:
    // The token plugged in while the framework holds its database: the
    // look has run (the marker is there), its row update met the lock.
    void plugWhileLockedBy(reliability::DatabaseWriter &framework)
    {
        createToken(QStringLiteral("tok1"), {QStringLiteral("--unplugged")});
        startDaemon();
        ASSERT_TRUE(framework.lock());
        runSkfsim({QStringLiteral("plug"), QStringLiteral("tok1")});
        ASSERT_TRUE(waitUntil(marked, kGiveUpMs));
    }

    // The daemon's first failed try is logged: a retry is pending from then.
    bool waitForFirstFailure()
    {
        return waitUntil([this] { return daemon.err().contains("presence not recorded: "); }, kGiveUpMs);
    }

    // Two calls answered one after the other: every timer of the daemon that
    // was due before the first was sent has run by the second's answer.
    void roundTrips()
    {
        value(QStringLiteral("getDeviceCount"));
        value(QStringLiteral("getDeviceCount"));
    }
};

// ---------------------------------------------------- a locked database

const QString kLockedFirstTry =
    QStringLiteral("presence not recorded: updating dev_info in %1 failed: database is locked").arg(kDatabase);

TEST_F(EverydayFaultsTest, PlugWhileTheFrameworkHoldsItsDatabaseIsRecordedOnceTheLockGoes)
{
    reliability::DatabaseWriter framework;
    plugWhileLockedBy(framework);
    ASSERT_TRUE(waitForFirstFailure()) << daemon.err();
    // Answered while the framework still holds its lock: the event loop does
    // not wait for it (the lock goes only after this answer).
    const QDBusMessage answer = client->call(QStringLiteral("getDeviceCount"), {}, kGiveUpMs);
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage)
        << "the event loop waited for the lock: " << answer.errorMessage().toStdString();
    EXPECT_EQ(answer.arguments().value(0).toInt(), 1);
    QThread::msleep(3000); // a few tries meet the lock (fewer on a busy machine: the checks hold either way)
    framework.release();
    EXPECT_TRUE(waitUntil([] { return driverRow() == QLatin1String("1"); }, kGiveUpMs)) << daemon.err();

    const QStringList failures = linesStarting(daemon.err(), QStringLiteral("presence not recorded: "));
    ASSERT_EQ(failures.size(), 1) << "each failure logged once: " << daemon.err();
    EXPECT_TRUE(failures[0].startsWith(kLockedFirstTry)) << failures[0];
    EXPECT_TRUE(failures[0].endsWith(QStringLiteral("; trying again for up to 120 s"))) << failures[0];
    const QStringList recorded = linesStarting(daemon.err(), QStringLiteral("presence recorded: "));
    ASSERT_EQ(recorded.size(), 1) << daemon.err();
    EXPECT_TRUE(
        recorded[0].startsWith(QStringLiteral("presence recorded: dev_info in %1 says 1, at try ").arg(kDatabase)))
        << recorded[0];
}

TEST_F(EverydayFaultsTest, NewerLookSupersedesARetryStillPending)
{
    reliability::DatabaseWriter framework;
    plugWhileLockedBy(framework);
    ASSERT_TRUE(waitForFirstFailure()) << daemon.err(); // the plug's retry is pending
    runSkfsim({QStringLiteral("unplug"), QStringLiteral("tok1")});
    ASSERT_TRUE(waitUntil([] { return !marked(); }, kGiveUpMs));
    QThread::msleep(1000); // the unplug's own try most likely meets the lock too
    framework.release();
    QElapsedTimer sinceRelease;
    sinceRelease.start();
    // The unplug's state is written once the lock has gone.
    ASSERT_TRUE(waitUntil([this] { return daemon.err().contains("presence recorded: "); }, kGiveUpMs)) << daemon.err();
    // A retry of the plug still to come would be due at most the longest
    // pause after the last try, which was before the release: once that has
    // passed and the daemon has answered twice since, it has had its turn.
    QThread::msleep(std::max<qint64>(0, kLongestRetryMs + 1000 - sinceRelease.elapsed()));
    roundTrips();
    EXPECT_EQ(driverRow(), QStringLiteral("0")) << "the plug's retry wrote over the unplug";
    const QStringList recorded = linesStarting(daemon.err(), QStringLiteral("presence recorded: "));
    ASSERT_EQ(recorded.size(), 1) << daemon.err();
    EXPECT_TRUE(
        recorded[0].startsWith(QStringLiteral("presence recorded: dev_info in %1 says 0, at try ").arg(kDatabase)))
        << recorded[0];
    EXPECT_EQ(linesStarting(daemon.err(), QStringLiteral("presence not recorded: ")).size(), 1) << daemon.err();
}

// The framework holds its database across a plug, an unplug and a plug
// again, the last one late in the window of tries that the first began: the
// newer state has a window of its own and is recorded once the lock goes,
// not given up with the older state's window. At the daemon's 2 minutes:
// locked from 0 to 130 s, plugs at 1 and 118 s, an unplug at 60 s; here the
// window is shortened to kTestGiveUpMs and the times with it.
constexpr int kTestGiveUpMs = 20000;

TEST_F(EverydayFaultsTest, NewerStateIsTriedForAWindowOfItsOwn)
{
    daemon.setEnv(QStringLiteral("UKEY_TEST_PRESENCE_GIVE_UP_MS"), QString::number(kTestGiveUpMs));
    reliability::DatabaseWriter framework;
    plugWhileLockedBy(framework);
    // The first failure is logged: the older window began no later than now.
    ASSERT_TRUE(waitForFirstFailure()) << daemon.err();
    QElapsedTimer sinceFirstFailure;
    sinceFirstFailure.start();
    const auto sleepUntil = [&](int ms) { QThread::msleep(std::max<qint64>(0, ms - sinceFirstFailure.elapsed())); };

    sleepUntil(kTestGiveUpMs * 8 / 20);
    runSkfsim({QStringLiteral("unplug"), QStringLiteral("tok1")});
    ASSERT_TRUE(waitUntil([] { return !marked(); }, kGiveUpMs));
    sleepUntil(kTestGiveUpMs * 15 / 20);
    // The newer state's window begins with its first failure, after this.
    QElapsedTimer sincePlugAgain;
    sincePlugAgain.start();
    runSkfsim({QStringLiteral("plug"), QStringLiteral("tok1")});
    ASSERT_TRUE(waitUntil(marked, kGiveUpMs));
    // The older window ends while the lock is still held: its next try,
    // at most 8 s after the plug's last look, finds the lock.
    sleepUntil(kTestGiveUpMs * 28 / 20);
    framework.release();
    // The lock must have gone within the newer state's own window, or a
    // correct daemon gives that state up too: a machine too slow for that
    // cannot tell the two windows apart.
    if (sincePlugAgain.elapsed() >= kTestGiveUpMs)
        GTEST_SKIP() << "the lock went " << sincePlugAgain.elapsed() << " ms after the second plug, not within its "
                     << kTestGiveUpMs << " ms window: the machine was too slow for this test";

    EXPECT_TRUE(waitUntil([] { return driverRow() == QLatin1String("1"); }, kGiveUpMs)) << daemon.err();
    EXPECT_EQ(linesStarting(daemon.err(), QStringLiteral("presence not recorded: ")).size(), 1) << daemon.err();
    EXPECT_TRUE(marked());
}

// The package's removal, with the daemon stopped, while the framework holds
// its database.
struct WithdrawalUnderLock {
    QByteArray err;
    int exitCode = -1;
    bool stillWaitingAfter3s = false;
};

// lockMs < 0: the lock is held until the withdrawal has ended (or the test's
// give-up has passed).
WithdrawalUnderLock withdrawWhileLockedFor(int lockMs)
{
    reliability::DatabaseWriter framework;
    if (!framework.lock())
        return {};
    QProcess withdrawal;
    withdrawal.start(ukeytest::kDaemonProgram, {QStringLiteral("--withdraw-presence")});
    WithdrawalUnderLock result;
    result.stillWaitingAfter3s = !withdrawal.waitForFinished(3000);
    if (lockMs < 0)
        withdrawal.waitForFinished(kWithdrawLockWaitMs + kGiveUpMs);
    else
        QThread::msleep(std::max(0, lockMs - 3000));
    framework.release();
    const bool ended =
        withdrawal.state() == QProcess::NotRunning || withdrawal.waitForFinished(kWithdrawLockWaitMs + kGiveUpMs);
    result.err = withdrawal.readAllStandardError();
    result.exitCode = ended && withdrawal.exitStatus() == QProcess::NormalExit ? withdrawal.exitCode() : -1;
    return result;
}

const QString kWithdrawalWaits =
    QStringLiteral("presence withdrawal waits up to 20 s for %1, locked by another process").arg(kDatabase);

TEST_F(EverydayFaultsTest, WithdrawalWaitsForTheFrameworksLock)
{
    ukeytest::sql(QStringLiteral("update dev_info set status = 1"));
    QFile(ukeytest::kPresenceMarker).open(QIODevice::WriteOnly);
    const WithdrawalUnderLock withdrawal = withdrawWhileLockedFor(3000);
    EXPECT_TRUE(withdrawal.stillWaitingAfter3s);
    EXPECT_EQ(withdrawal.exitCode, 0) << withdrawal.err;
    EXPECT_EQ(
        QString::fromLocal8Bit(withdrawal.err).split('\n', Qt::SkipEmptyParts),
        QStringList({kWithdrawalWaits,
                     QStringLiteral("presence withdrawn: marker removed, dev_info in %1 says 0").arg(kDatabase)}));
    EXPECT_EQ(driverRow(), QStringLiteral("0"));
    EXPECT_FALSE(marked());
}

TEST_F(EverydayFaultsTest, WithdrawalFailsAloudOnALockHeldPastItsWait)
{
    ukeytest::sql(QStringLiteral("update dev_info set status = 1"));
    // Held until the withdrawal has ended: it must give up while the lock is
    // there, whenever its own wait began.
    const WithdrawalUnderLock withdrawal = withdrawWhileLockedFor(-1);
    EXPECT_EQ(withdrawal.exitCode, 1) << withdrawal.err;
    const QStringList lines = QString::fromLocal8Bit(withdrawal.err).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << withdrawal.err;
    EXPECT_EQ(lines[0], kWithdrawalWaits);
    EXPECT_TRUE(lines[1].startsWith(kLockedFirstTry)) << lines[1];
    EXPECT_EQ(driverRow(), QStringLiteral("1"));
}

// ------------------------------------------------ a caller that goes away

TEST_F(EverydayFaultsTest, SessionOfACallerThatLeavesIsReleasedAndThePostponedLookRuns)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    const ukeytest::Result opened =
        ukeytest::run(QStringLiteral("gdbus"),
                      {"call", "--system", "--dest", ukeytest::kServiceName, "--object-path", ukeytest::kObjectPath,
                       "--method", ukeytest::kInterface + QStringLiteral(".openDevice"), "0"});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    runSkfsim({QStringLiteral("unplug"), QStringLiteral("tok1")});
    EXPECT_TRUE(waitUntil([] { return driverRow() == QLatin1String("0") && !marked(); }, kGiveUpMs))
        << "the session of a caller that is gone still holds the token";
    const QByteArray trace = daemon.takeOut();
    EXPECT_TRUE(trace.contains("SKF_DisConnectDev dwRet=")) << trace;
    EXPECT_LT(trace.indexOf("SKF_DisConnectDev dwRet="), trace.lastIndexOf("\nSKF_EnumDev dwRet=0\n\n")) << trace;
}

TEST_F(EverydayFaultsTest, CallerThatStaysKeepsItsSessionAndALookWaitsAtMostItsBound)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    reliability::HeldCalls greeter;
    ASSERT_EQ(greeter.call(QStringLiteral("openDevice"), {0}).type(), QDBusMessage::ReplyMessage);
    {
        reliability::HeldCalls passerBy; // leaves the bus here: not the session's owner
        passerBy.call(QStringLiteral("getDeviceCount"));
    }
    // Started before the event is sent: the daemon's bound can only begin
    // after this, so a busy machine only makes the measure longer. The
    // daemon's timer of 30 s may fire up to half a second early.
    QElapsedTimer postponed;
    postponed.start();
    runSkfsim({QStringLiteral("unplug"), QStringLiteral("tok1")});
    ASSERT_TRUE(
        waitUntil([] { return driverRow() == QLatin1String("0") && !marked(); }, kPostponedLookBoundMs + kGiveUpMs))
        << "a look postponed by a long session never ran";
    EXPECT_GE(postponed.elapsed(), kPostponedLookBoundMs - 2000) << "looked while the session was young";
    EXPECT_FALSE(daemon.takeOut().contains("SKF_DisConnectDev")) << "the session is still the greeter's";
}

// ------------------------------------------------------ a long device list

TEST_F(EverydayFaultsTest, TwoTokensWith32ByteNamesAreCountedAndOpened)
{
    const QString first(32, QLatin1Char('a'));
    const QString second(32, QLatin1Char('b'));
    createToken(first);
    createToken(second);
    startDaemon();
    EXPECT_TRUE(marked());
    EXPECT_EQ(driverRow(), QStringLiteral("1"));
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    // The 64-byte first try stays; the whole buffer is offered after it.
    EXPECT_EQ(daemon.takeOut(), QByteArray("\nSKF_EnumDev dwRet=") + QByteArray::number(kBufferTooSmall)
                                    + "\n\n\nSKF_EnumDev dwRet=0\n\n");
    call(QStringLiteral("openDevice"), {1});
    EXPECT_TRUE(daemon.takeOut().contains(" 1." + second.toLatin1() + "\nSKF_ConnectDev dwRet=0\n\n"));
}

} // namespace
