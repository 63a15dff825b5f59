// Device session: counting, naming, connecting and releasing tokens.
#include "daemon_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Each test gets its own journal directory, which is removed when the fixture is destroyed.
class SessionTest : public DaemonTest
{
protected:
    // Set-up runs before any test starts the daemon, so the variable set here is already in the
    // environment the daemon starts with.
    void SetUp() override
    {
        DaemonTest::SetUp();
        // The journal directory's path is handed to the token library helper before the daemon's
        // environment is extended.
        ukeytest::handToTokenLibrary(journal.path());
        // SKFSIM_LOG names the journal file that liveConnections and the dialogue tests read,
        // inside the per-test directory.
        daemon.setEnv(QStringLiteral("SKFSIM_LOG"), journal.filePath(QStringLiteral("journal")));
    }

    // Live connections of the daemon according to the token library's journal.
    int liveConnections()
    {
        // If no journal file exists yet, nothing was logged, so the count is zero.
        QFile file(journal.filePath(QStringLiteral("journal")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        // Only lines whose caller is one of the daemon's library processes count. Calls made by
        // other processes, such as the skfsim tool, cannot move the count.
        const QStringList callers = daemon.libraryPids();
        int live = 0;
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            // The caller is the first space-separated field with its first four characters
            // dropped. Failed calls, without rc=0x00000000, are skipped.
            if (!callers.contains(line.section(QLatin1Char(' '), 0, 0).mid(4))
                || !line.contains(QStringLiteral(" rc=0x00000000")))
                continue;
            // A successful connect adds one and a successful disconnect subtracts one. A connect
            // followed by a disconnect therefore nets 0. The spaces around each name keep one call
            // name from matching inside a longer one.
            if (line.contains(QStringLiteral(" SKF_ConnectDev ")))
                ++live;
            else if (line.contains(QStringLiteral(" SKF_DisConnectDev ")))
                --live;
        }
        return live;
    }

    // Whether the service holds the device open: only then does verify prompt.
    bool deviceOpen()
    {
        // Pending signals are discarded first, so only verify's own reply is judged.
        takeSignals();
        call(QStringLiteral("verify"), {QStringLiteral("probe"), 0});
        return !takeSignals().isEmpty();
    }

    QTemporaryDir journal;
};

// This is the trace of one device enumeration. Expected outputs are built by joining copies of it
// with the other trace lines.
const QByteArray kEnum = "\nSKF_EnumDev dwRet=0\n\n";

TEST_F(SessionTest, NoTokenPresent)
{
    startDaemon();
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0);
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), QString());
    // Earlier output is discarded so the next check sees openDevice's trace alone: one enumeration
    // and no connect.
    daemon.takeOut();
    call(QStringLiteral("openDevice"), {0});
    EXPECT_EQ(daemon.takeOut(), kEnum);
    EXPECT_FALSE(deviceOpen());
}

TEST_F(SessionTest, OneTokenIsCountedNamedAndOpened)
{
    createToken(QStringLiteral("tok1"), {QStringLiteral("--label"), QStringLiteral("Desk key")});
    startDaemon();
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    EXPECT_EQ(daemon.takeOut(), kEnum);
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), QStringLiteral("Desk key"));
    // Reading the name connects, reads the device info and disconnects again, so it leaves no
    // connection behind.
    EXPECT_EQ(daemon.takeOut(), kEnum
                                    + "SKF_ConnectDev dwRet=0\n\nSKF_GetDevInfo dwRet=0\n\n"
                                      "SKF_DisConnectDev dwRet=0\n\n");
    call(QStringLiteral("openDevice"), {0});
    // openDevice enumerates twice, lists each token as "index.name" and then connects the chosen
    // one.
    EXPECT_EQ(daemon.takeOut(), kEnum + kEnum + " 0.tok1\nSKF_ConnectDev dwRet=0\n\n");
    EXPECT_EQ(liveConnections(), 1);
    EXPECT_TRUE(deviceOpen());
}

TEST_F(SessionTest, TwoTokensCountAsOneAndIndexOneConnectsTheSecond)
{
    createToken(QStringLiteral("tokA"), {QStringLiteral("--label"), QStringLiteral("First")});
    createToken(QStringLiteral("tokB"), {QStringLiteral("--label"), QStringLiteral("Second")});
    startDaemon();
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    daemon.takeOut();
    call(QStringLiteral("openDevice"), {1});
    EXPECT_EQ(daemon.takeOut(), kEnum + kEnum + " 0.tokA\n 1.tokB\nSKF_ConnectDev dwRet=0\n\n");
    // The name is always the first token's, over a second connection.
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), QStringLiteral("First"));
    // One live connection: the name query's own connect and disconnect cancel out, leaving only
    // openDevice's connection.
    EXPECT_EQ(liveConnections(), 1);
    QFile file(journal.filePath(QStringLiteral("journal")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(file.readAll()).contains(QRegularExpression("SKF_ConnectDev name=tokB rc=0x00000000")));
}

TEST_F(SessionTest, LabelFillingAll32BytesIsReadWhole)
{
    const QString label = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    // This guards the literal: the test only checks a label that fills all 32 bytes while it stays
    // exactly 32 characters long.
    ASSERT_EQ(label.size(), 32);
    createToken(QStringLiteral("tok1"), {QStringLiteral("--label"), label});
    startDaemon();
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), label);
}

TEST_F(SessionTest, IndexPastTheListClosesWithoutConnecting)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    call(QStringLiteral("openDevice"), {1});
    // Index 1 with one token listed: the trace stops after the listing, and no connect is made.
    EXPECT_EQ(daemon.takeOut(), kEnum + kEnum + " 0.tok1\n");
    EXPECT_EQ(liveConnections(), 0);
    EXPECT_FALSE(deviceOpen());
}

TEST_F(SessionTest, OpenWhileOpenAndReleaseTwiceDoNothingMore)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    call(QStringLiteral("openDevice"), {0});
    daemon.takeOut();
    call(QStringLiteral("openDevice"), {2});
    // A second open while one is already open writes no trace at all, not even an enumeration.
    EXPECT_EQ(daemon.takeOut(), QByteArray());
    call(QStringLiteral("releaseDevice"), {0});
    EXPECT_EQ(daemon.takeOut(), QByteArray("SKF_DisConnectDev dwRet=0\n\n"));
    call(QStringLiteral("releaseDevice"), {0});
    EXPECT_EQ(daemon.takeOut(), QByteArray());
    EXPECT_EQ(liveConnections(), 0);
    EXPECT_FALSE(deviceOpen());
    // Released means closed with index -1: opening index 0 connects again.
    call(QStringLiteral("openDevice"), {0});
    EXPECT_EQ(liveConnections(), 1);
}

TEST_F(SessionTest, ConnectionLeftByAFailedDialogueIsDisconnectedBeforeReconnecting)
{
    createToken(QStringLiteral("tok1"));
    // The simulator adds an application named "other" to the token before the daemon starts, so
    // the daemon finds it there from the beginning.
    ASSERT_EQ(ukeytest::skfsim({"add-app", "tok1", "other", "--user-pin", "123456", "--admin-pin", "123456"}).exitCode,
              0);
    startDaemon();
    call(QStringLiteral("openDevice"), {0});
    // The token holds an application: enrolment is refused and the record
    // closed, while the connection stays held.
    call(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
    EXPECT_EQ(takeSignals(),
              QStringList{QString::fromUtf8("enrollStatusChanged(alice, 1, {\u201Csubcode\u201D:\u201C2})")});
    EXPECT_EQ(liveConnections(), 1);
    daemon.takeOut();

    call(QStringLiteral("openDevice"), {0});
    // The reopen first disconnects the connection the failed enrolment left behind, then connects
    // anew, so the live count stays at 1.
    EXPECT_EQ(daemon.takeOut(), kEnum + kEnum + " 0.tok1\nSKF_DisConnectDev dwRet=0\n\nSKF_ConnectDev dwRet=0\n\n");
    EXPECT_EQ(liveConnections(), 1);
}

} // namespace
