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

using reliability::runSkfsim;
using reliability::waitUntil;

// How long a withdrawal waits for a lock.
constexpr int kWithdrawLockWaitMs = 20000;
constexpr int kPostponedLookBoundMs = 30000;
const QString kDatabase = ukeytest::kTesselDb;
constexpr unsigned kBufferTooSmall = 0x0A000020; // SAR_BUFFER_TOO_SMALL

QString driverRow()
{
    return ukeytest::sql(QStringLiteral("select status from dev_info where symlink='input/ukeyvevovo'"));
}

bool marked()
{
    return QFileInfo::exists(ukeytest::kPresenceMarker);
}

// The lines that begin with prefix.
QStringList linesStarting(const QByteArray &text, const QString &prefix)
{
    QStringList found;
    for (const QString &line : QString::fromLocal8Bit(text).split('\n'))
        if (line.startsWith(prefix))
            found << line;
    return found;
}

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
        ASSERT_TRUE(waitUntil(marked, 2000));
    }
};

// ---------------------------------------------------- a locked database

const QString kLockedFirstTry = QStringLiteral("presence not recorded: updating dev_info in %1 failed: database is locked")
                                    .arg(kDatabase);

TEST_F(EverydayFaultsTest, PlugWhileTheFrameworkHoldsItsDatabaseIsRecordedOnceTheLockGoes)
{
    reliability::DatabaseWriter framework;
    plugWhileLockedBy(framework);
    QElapsedTimer answered;
    answered.start();
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    EXPECT_LT(answered.elapsed(), 1000) << "the event loop waited for the lock";
    QThread::msleep(3000); // a few tries meet the lock
    framework.release();
    EXPECT_TRUE(waitUntil([] { return driverRow() == QLatin1String("1"); }, 10000)) << daemon.err();

    const QStringList failures = linesStarting(daemon.err(), QStringLiteral("presence not recorded: "));
    ASSERT_EQ(failures.size(), 1) << "each failure logged once: " << daemon.err();
    EXPECT_TRUE(failures[0].startsWith(kLockedFirstTry)) << failures[0];
    EXPECT_TRUE(failures[0].endsWith(QStringLiteral("; trying again for up to 120 s"))) << failures[0];
    const QStringList recorded = linesStarting(daemon.err(), QStringLiteral("presence recorded: "));
    ASSERT_EQ(recorded.size(), 1) << daemon.err();
    EXPECT_TRUE(recorded[0].startsWith(QStringLiteral("presence recorded: dev_info in %1 says 1, at try ").arg(kDatabase)))
        << recorded[0];
}

TEST_F(EverydayFaultsTest, NewerLookSupersedesARetryStillPending)
{
    reliability::DatabaseWriter framework;
    plugWhileLockedBy(framework);
    QThread::msleep(1000);
    runSkfsim({QStringLiteral("unplug"), QStringLiteral("tok1")});
    ASSERT_TRUE(waitUntil([] { return !marked(); }, 2000));
    QThread::msleep(1000);
    framework.release();
    QThread::msleep(10000); // longer than any retry still to come (8 s at most)
    EXPECT_EQ(driverRow(), QStringLiteral("0")) << "the plug's retry wrote over the unplug";
    const QStringList recorded = linesStarting(daemon.err(), QStringLiteral("presence recorded: "));
    ASSERT_EQ(recorded.size(), 1) << daemon.err();
    EXPECT_TRUE(recorded[0].startsWith(QStringLiteral("presence recorded: dev_info in %1 says 0, at try ").arg(kDatabase)))
        << recorded[0];
    EXPECT_EQ(linesStarting(daemon.err(), QStringLiteral("presence not recorded: ")).size(), 1) << daemon.err();
}

// The package's removal, with the daemon stopped, while the framework holds
// its database.
struct WithdrawalUnderLock {
    QByteArray err;
    int exitCode = -1;
    bool stillWaitingAfter3s = false;
};

WithdrawalUnderLock withdrawWhileLockedFor(int lockMs)
{
    reliability::DatabaseWriter framework;
    if (!framework.lock())
        return {};
    QProcess withdrawal;
    withdrawal.start(ukeytest::kDaemonProgram, {QStringLiteral("--withdraw-presence")});
    WithdrawalUnderLock result;
    result.stillWaitingAfter3s = !withdrawal.waitForFinished(3000);
    QThread::msleep(std::max(0, lockMs - 3000));
    framework.release();
    withdrawal.waitForFinished(kWithdrawLockWaitMs + 10000);
    result.err = withdrawal.readAllStandardError();
    result.exitCode = withdrawal.exitStatus() == QProcess::NormalExit ? withdrawal.exitCode() : -1;
    return result;
}

const QString kWithdrawalWaits = QStringLiteral("presence withdrawal waits up to 20 s for %1, locked by another process")
                                     .arg(kDatabase);

TEST_F(EverydayFaultsTest, WithdrawalWaitsForTheFrameworksLock)
{
    ukeytest::sql(QStringLiteral("update dev_info set status = 1"));
    QFile(ukeytest::kPresenceMarker).open(QIODevice::WriteOnly);
    const WithdrawalUnderLock withdrawal = withdrawWhileLockedFor(3000);
    EXPECT_TRUE(withdrawal.stillWaitingAfter3s);
    EXPECT_EQ(withdrawal.exitCode, 0) << withdrawal.err;
    EXPECT_EQ(QString::fromLocal8Bit(withdrawal.err).split('\n', Qt::SkipEmptyParts),
              QStringList({kWithdrawalWaits,
                           QStringLiteral("presence withdrawn: marker removed, dev_info in %1 says 0").arg(kDatabase)}));
    EXPECT_EQ(driverRow(), QStringLiteral("0"));
    EXPECT_FALSE(marked());
}

TEST_F(EverydayFaultsTest, WithdrawalFailsAloudOnALockHeldPastItsWait)
{
    ukeytest::sql(QStringLiteral("update dev_info set status = 1"));
    const WithdrawalUnderLock withdrawal = withdrawWhileLockedFor(kWithdrawLockWaitMs + 3000);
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
        ukeytest::run(QStringLiteral("gdbus"), {"call", "--system", "--dest", ukeytest::kServiceName, "--object-path",
                                                ukeytest::kObjectPath, "--method",
                                                ukeytest::kInterface + QStringLiteral(".openDevice"), "0"});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    runSkfsim({QStringLiteral("unplug"), QStringLiteral("tok1")});
    EXPECT_TRUE(waitUntil([] { return driverRow() == QLatin1String("0") && !marked(); }, 3000))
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
    runSkfsim({QStringLiteral("unplug"), QStringLiteral("tok1")});
    QElapsedTimer postponed;
    postponed.start();
    ASSERT_TRUE(waitUntil([] { return driverRow() == QLatin1String("0") && !marked(); }, kPostponedLookBoundMs + 5000))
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
