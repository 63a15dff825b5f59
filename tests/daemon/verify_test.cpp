// The verification dialogue: verify, verifyWork, verifyStop.
#include "dialogue_fixture.h"

namespace {

// Every test starts with alice enrolled, device 0 open and the trace emptied.
class VerifyTest : public DialogueTest
{
protected:
    void SetUp() override
    {
        DialogueTest::SetUp();
        enrollUser(QStringLiteral("alice"), QStringLiteral("alicepassword"));
        call(QStringLiteral("openDevice"), {0});
        daemon.takeOut();
    }

    // The user id doubles as the req_id given to verifyWork. The returned list holds the signals
    // of both stages.
    QStringList verifyDialogue(const QString &user, const QString &password)
    {
        verify(user);
        verifyWork(user, password);
        return takeSignals();
    }
};

// The first capture is dwRet and the second dwRetryNum, with four spaces between them. $ requires
// this line to end the trace.
const QRegularExpression kVerifyPinLine(QStringLiteral("SKF_VerifyPIN dwRet=(\\d+)    dwRetryNum=(\\d+)\n\n$"));

TEST_F(VerifyTest, RightPasswordIsAccepted)
{
    EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("alicepassword")),
              (QStringList{"verifyRequestPassword(alice, " + kVerifyPrompt + ")", "verifyStatusChanged(alice, 0, )"}));
    const QByteArray out = daemon.takeOut();
    const QByteArray head = "verifyWork req_id=alice\n\n" + kAuthTrace
                            + "\nSKF_EnumApplication dwRet=0\n\nSKF_VerifyPIN alice\nSKF_OpenApplication dwRet=0\n\n";
    EXPECT_TRUE(out.startsWith(head)) << out;
    // Matching starts after the expected head, so the VerifyPIN line must follow it directly.
    const QRegularExpressionMatch m = kVerifyPinLine.match(QString::fromUtf8(out.mid(head.size())));
    ASSERT_TRUE(m.hasMatch()) << out;
    EXPECT_EQ(m.captured(1), QStringLiteral("0"));
    // Accepted leaves the record: still verifying with the device open.
    call(QStringLiteral("verifyStop"));
    // verifyStop still finds a verification to stop after success and answers with code 1.
    EXPECT_EQ(takeSignals(), QStringList{"verifyStatusChanged(alice, 1, )"});
}

TEST_F(VerifyTest, VerifyWithoutAnOpenDeviceOnlyRecordsTheId)
{
    // After release, verify only records the id: it emits no prompt, and verifyStop finds nothing
    // to stop.
    call(QStringLiteral("releaseDevice"), {0});
    verify(QStringLiteral("alice"));
    EXPECT_EQ(takeSignals(), QStringList());
    call(QStringLiteral("verifyStop"));
    EXPECT_EQ(takeSignals(), QStringList()) << "not verifying";
}

// name becomes the generated test's name. trace is the daemon's output that follows the req_id
// line.
struct VerifyRow {
    const char *name;
    QString reqId;
    QString password;
    QByteArray trace; // after the req_id line
};

class VerifyRefusalTest : public VerifyTest, public ::testing::WithParamInterface<VerifyRow>
{
};

TEST_P(VerifyRefusalTest, RefusedBeforeAnyTokenCall)
{
    const VerifyRow row = GetParam();
    verify(QStringLiteral("alice"));
    takeSignals();
    verifyWork(row.reqId, row.password);
    EXPECT_EQ(takeSignals(), QStringList{"verifyStatusChanged(alice, 1, )"});
    EXPECT_EQ(daemon.takeOut(), "verifyWork req_id=" + row.reqId.toUtf8() + "\n\n" + row.trace);
    // The failure ending closed the record: verifyStop has nothing to stop.
    call(QStringLiteral("verifyStop"));
    EXPECT_EQ(takeSignals(), QStringList());
    // Thirteen tries remain, the count a single wrong PIN lowers to 12 in the other-user test, so
    // no PIN was tried.
    EXPECT_EQ(tokenApps().value(QStringLiteral("alice")).userRemaining, 13);
}

// Five, twenty-one and one-character passwords fail the length check. An empty password, and a
// req_id differing from verify's id only by case, fail with "verifyWork 1". The signal always
// carries verify's id.
INSTANTIATE_TEST_SUITE_P(Rows, VerifyRefusalTest,
                         ::testing::Values(VerifyRow{"Five", "alice", "pqrst", "verifyWork password.length  error\n\n"},
                                           VerifyRow{"TwentyOne", "alice", "pqrstuvwxyzpqrstuvwxy",
                                                     "verifyWork password.length  error\n\n"},
                                           VerifyRow{"Cancel", "alice", "q", "verifyWork password.length  error\n\n"},
                                           VerifyRow{"Empty", "alice", "", "verifyWork 1\n\n"},
                                           VerifyRow{"OtherCase", "Alice", "alicepassword", "verifyWork 1\n\n"}),
                         [](const ::testing::TestParamInfo<VerifyRow> &info) { return std::string(info.param.name); });

TEST_F(VerifyTest, UserWithoutMarkerIsRefusedWithoutTokenCalls)
{
    // Removing alice's file in the data directory is enough to refuse her before any token call.
    QFile::remove(ukeytest::kDataDir + QStringLiteral("alice"));
    verify(QStringLiteral("alice"));
    verifyWork(QStringLiteral("alice"), QStringLiteral("alicepassword"));
    EXPECT_EQ(takeSignals().last(), QStringLiteral("verifyStatusChanged(alice, 1, )"));
    EXPECT_EQ(daemon.takeOut(), QByteArray("verifyWork req_id=alice\n\nverifyWork !file.exists\n\n"));
}

TEST_F(VerifyTest, UnsafeIdIsRefusedWithoutTouchingAnything)
{
    // The ids tried are a parent-directory name, a path with slashes and a 600-character id. Each
    // pass reopens device 0 first.
    for (const QString &id : {QStringLiteral(".."), QStringLiteral("../data/alice"), QString(600, QChar(0x4E2D))}) {
        call(QStringLiteral("openDevice"), {0});
        verify(id);
        verifyWork(id, QStringLiteral("alicepassword"));
        EXPECT_EQ(takeSignals().last(), "verifyStatusChanged(" + id + ", 1, )");
        EXPECT_TRUE(daemon.takeOut().endsWith("verifyWork invalid user id\n\n"));
    }
}

// A password is offered only to the user's own application.
TEST_F(VerifyTest, AnotherUsersPasswordIsRefusedAndSpendsNoOtherRetries)
{
    // bob gets his own application on the token, with his own password.
    addForeignUser(QStringLiteral("bob"), QStringLiteral("bobpassword"));
    EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("bobpassword")).last(),
              QStringLiteral("verifyStatusChanged(alice, 1, )"));
    // alice's attempt never offers the password to bob's application.
    EXPECT_FALSE(daemon.takeOut().contains("SKF_VerifyPIN bob"));
    call(QStringLiteral("openDevice"), {0});
    EXPECT_EQ(verifyDialogue(QStringLiteral("bob"), QStringLiteral("alicepassword")).last(),
              QStringLiteral("verifyStatusChanged(bob, 1, )"));
    const QMap<QString, AppState> apps = tokenApps();
    // The 13 tries alice had after set-up drop to 12. bob loses one of his own.
    EXPECT_EQ(apps.value(QStringLiteral("alice")).userRemaining, 12) << "one wrong try of alice's own";
    EXPECT_EQ(apps.value(QStringLiteral("bob")).userRemaining, apps.value(QStringLiteral("bob")).userMax - 1);
    // There are two application opens, one per dialogue: each opened only its own user's
    // application.
    EXPECT_EQ(journalLines(QStringLiteral("SKF_OpenApplication")).size(), 2);

    call(QStringLiteral("openDevice"), {0});
    EXPECT_EQ(verifyDialogue(QStringLiteral("bob"), QStringLiteral("bobpassword")).last(),
              QStringLiteral("verifyStatusChanged(bob, 0, )"));
}

TEST_F(VerifyTest, UserWithMarkerButNoApplicationIsRefused)
{
    // Creating an empty file gives eve a marker without any application on the token.
    QFile(ukeytest::kDataDir + QStringLiteral("eve")).open(QIODevice::WriteOnly);
    EXPECT_EQ(verifyDialogue(QStringLiteral("eve"), QStringLiteral("alicepassword")).last(),
              QStringLiteral("verifyStatusChanged(eve, 1, )"));
    EXPECT_TRUE(journalLines(QStringLiteral("SKF_OpenApplication")).isEmpty());
}

// The journal's lines about refused PINs since the last call.
QByteArray takeRefusals(ukeytest::Daemon &daemon)
{
    // The daemon's stderr is consumed, and only refusal lines are kept. A later call therefore
    // sees only new refusals.
    QByteArray lines;
    for (const QByteArray &line : daemon.takeErr().split('\n'))
        if (line.startsWith("verification for "))
            lines += line + '\n';
    return lines;
}

// Each refusal is told in the journal, with the tries left, without the
// password.
QByteArray refusalLine(int remaining)
{
    const QByteArray start = "verification for alice refused: ";
    // For example, 12 gives "wrong password, 12 tries left", 1 uses the singular and 0 reports the
    // lock.
    if (remaining > 1)
        return start + "wrong password, " + QByteArray::number(remaining) + " tries left";
    if (remaining == 1)
        return start + "wrong password, 1 try left";
    return start + "the token's PIN for alice is locked"; // the token answers the last try so
}

TEST_F(VerifyTest, WrongPasswordsLockTheApplication)
{
    daemon.takeErr();
    // Thirteen wrong tries take the count from 12 down to 0. Each one reopens device 0 because the
    // failed dialogue ended the previous one.
    for (int remaining = 12; remaining >= 0; --remaining) {
        call(QStringLiteral("openDevice"), {0});
        EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("wrongpassword")).last(),
                  QStringLiteral("verifyStatusChanged(alice, 1, )"));
        const QRegularExpressionMatch m = kVerifyPinLine.match(QString::fromUtf8(daemon.takeOut()));
        ASSERT_TRUE(m.hasMatch());
        // The retry count the token reports equals the tries left after this attempt.
        EXPECT_EQ(m.captured(2).toInt(), remaining);
        // The return code changes on the last try, when the count reaches 0.
        EXPECT_EQ(m.captured(1).toUInt(), remaining > 0 ? 0x0A000024u : 0x0A000025u);
        EXPECT_EQ(takeRefusals(daemon), refusalLine(remaining) + '\n');
    }
    const AppState locked = tokenApps().value(QStringLiteral("alice"));
    EXPECT_TRUE(locked.userLocked);
    EXPECT_EQ(locked.userRemaining, 0);
    call(QStringLiteral("openDevice"), {0});
    EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("alicepassword")).last(),
              QStringLiteral("verifyStatusChanged(alice, 1, )"))
        << "a locked PIN refuses even the right password";
    EXPECT_EQ(takeRefusals(daemon), "verification for alice refused: the token's PIN for alice is locked\n");
    // Neither password appears in any output.
    EXPECT_FALSE(daemon.err().contains("wrongpassword") || daemon.out().contains("wrongpassword"));
    EXPECT_FALSE(daemon.err().contains("alicepassword") || daemon.out().contains("alicepassword"));
}

TEST_F(VerifyTest, OtherRefusalOfThePinIsToldByItsCode)
{
    fail(QStringLiteral("SKF_VerifyPIN"), QStringLiteral("0x0A000001"));
    daemon.takeErr();
    EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("alicepassword")).last(),
              QStringLiteral("verifyStatusChanged(alice, 1, )"));
    // The code is reported in lowercase hex: 0x0A000001 is told as 0x0a000001.
    EXPECT_EQ(takeRefusals(daemon), QByteArray("verification for alice refused: the token answered 0x0a000001\n"));
}

TEST_F(VerifyTest, ThirtyVerificationsOnOneConnectionCloseEveryKeyHandle)
{
    for (int n = 0; n < 30; ++n) {
        verify(QStringLiteral("alice"));
        verifyWork(QStringLiteral("alice"), QStringLiteral("alicepassword"));
        ASSERT_EQ(takeSignals().last(), QStringLiteral("verifyStatusChanged(alice, 0, )")) << "run " << n;
    }
    // There are thirty-one symmetric keys: one more than the loop's 30, set before the loop in
    // set-up.
    EXPECT_EQ(journalLines(QStringLiteral("SKF_SetSymmKey")).size(), 31);
    EXPECT_TRUE(openKeyHandles().isEmpty()) << openKeyHandles().join(' ');
}

TEST_F(VerifyTest, StopDuringVerificationCancelsAndKeepsTheConnection)
{
    verify(QStringLiteral("alice"));
    takeSignals();
    call(QStringLiteral("verifyStop"));
    EXPECT_EQ(takeSignals(), QStringList{"verifyStatusChanged(alice, 1, )"});
    // Stopping is traced as a verifyWork with the req_id and a password failing the length check.
    EXPECT_EQ(daemon.takeOut(), QByteArray("verifyWork req_id=alice\n\nverifyWork password.length  error\n\n"));
    // Names cleared, connection still held: the next open lets it go first.
    verifyWork(QString(), QStringLiteral("alicepassword"));
    // After the stop, the id is empty: a verifyWork with an empty req_id is refused under an empty
    // id.
    EXPECT_EQ(takeSignals(), QStringList{"verifyStatusChanged(, 1, )"});
    daemon.takeOut();
    call(QStringLiteral("openDevice"), {0});
    EXPECT_TRUE(daemon.takeOut().contains("SKF_DisConnectDev dwRet=0\n\nSKF_ConnectDev dwRet=0\n\n"));
}

TEST_F(VerifyTest, ApplicationThatCannotBeOpenedFailsWithoutAPinCheck)
{
    // The fault code 0x0A00002E appears in the trace as dwRet=167772206, the same value in
    // decimal.
    fail(QStringLiteral("SKF_OpenApplication"), QStringLiteral("0x0A00002E"));
    EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("alicepassword")).last(),
              QStringLiteral("verifyStatusChanged(alice, 1, )"));
    EXPECT_TRUE(daemon.takeOut().endsWith("SKF_VerifyPIN alice\nSKF_OpenApplication dwRet=167772206\n\n"));
    // No VerifyPIN reaches the token when its application cannot be opened.
    EXPECT_TRUE(journalLines(QStringLiteral("SKF_VerifyPIN")).isEmpty());
}

TEST_F(VerifyTest, UnreadableApplicationListFails)
{
    fail(QStringLiteral("SKF_EnumApplication"), QStringLiteral("0x0A000001"));
    EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("alicepassword")).last(),
              QStringLiteral("verifyStatusChanged(alice, 1, )"));
    // The fault 0x0A000001 shows as dwRet=167772161 right after device authentication's trace.
    EXPECT_TRUE(daemon.takeOut().endsWith(kAuthTrace + "\nSKF_EnumApplication dwRet=167772161\n\n"));
    EXPECT_TRUE(journalLines(QStringLiteral("SKF_OpenApplication")).isEmpty());
}

TEST_F(VerifyTest, TokenUnpluggedBetweenTheStagesFails)
{
    verify(QStringLiteral("alice"));
    // --no-event removes the token without the daemon being told, so verify's connection is left
    // on an absent device.
    ASSERT_EQ(ukeytest::skfsim({"unplug", "tok1", "--no-event"}).exitCode, 0);
    verifyWork(QStringLiteral("alice"), QStringLiteral("alicepassword"));
    EXPECT_EQ(takeSignals().last(), QStringLiteral("verifyStatusChanged(alice, 1, )"));
    ASSERT_EQ(ukeytest::skfsim({"plug", "tok1", "--no-event"}).exitCode, 0);
    // A new connection after the re-plug works again.
    call(QStringLiteral("openDevice"), {0});
    EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("alicepassword")).last(),
              QStringLiteral("verifyStatusChanged(alice, 0, )"));
}

// Device authentication failing at each of its calls, on both dialogues.
struct AuthFaultRow {
    // entry is the call made to fail, code its return code, and trace the expected output after
    // the req_id line.
    const char *entry;
    const char *code;
    QByteArray trace;
};

class AuthFaultTest : public VerifyTest, public ::testing::WithParamInterface<AuthFaultRow>
{
};

TEST_P(AuthFaultTest, FailedCallEndsTheDialogueAndClosesTheKey)
{
    const AuthFaultRow row = GetParam();
    fail(QString::fromLatin1(row.entry), QString::fromLatin1(row.code));
    EXPECT_EQ(verifyDialogue(QStringLiteral("alice"), QStringLiteral("alicepassword")).last(),
              QStringLiteral("verifyStatusChanged(alice, 1, )"));
    // In each row the key handle is closed whenever SetSymmKey had succeeded. A failure at
    // SetSymmKey itself or earlier ends without CloseHandle.
    EXPECT_EQ(daemon.takeOut(), "verifyWork req_id=alice\n\n" + row.trace);

    // Faults are cleared, and the device is released and reset. The same fault is then armed
    // again, so enrolment meets it on a fresh connection.
    ASSERT_EQ(ukeytest::skfsim({"clear-faults"}).exitCode, 0);
    call(QStringLiteral("releaseDevice"), {0});
    call(QStringLiteral("resetDevice"), {0});
    takeSignals();
    fail(QString::fromLatin1(row.entry), QString::fromLatin1(row.code));
    call(QStringLiteral("openDevice"), {0});
    enroll(QStringLiteral("bob"));
    takeSignals();
    daemon.takeOut();
    enrollWork(QStringLiteral("bob"), QStringLiteral("bobpassword"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(bob, 1, " + kSubcode1 + ")"});
    // Enrolment's authentication produces the same trace as verification's, and on failure it
    // creates no application and leaves no key handle open.
    EXPECT_EQ(daemon.takeOut(), row.trace);
    EXPECT_TRUE(tokenAppNames().isEmpty());
    EXPECT_TRUE(openKeyHandles().isEmpty()) << openKeyHandles().join(' ');
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AuthFaultTest,
    ::testing::Values(
        AuthFaultRow{"SKF_GetDevInfo", "0x0A000001", "SKF_GetDevInfo dwRet=167772161\n\n"},
        AuthFaultRow{"SKF_GenRandom", "0x0A000012", "SKF_GetDevInfo dwRet=0\n\nSKF_GenRandom dwRet=167772178\n\n"},
        AuthFaultRow{"SKF_SetSymmKey", "0x0A000006",
                     "SKF_GetDevInfo dwRet=0\n\nSKF_GenRandom dwRet=0\n\nSKF_SetSymmKey dwRet=167772166\n\n"},
        AuthFaultRow{"SKF_EncryptInit", "0x0A000006",
                     "SKF_GetDevInfo dwRet=0\n\nSKF_GenRandom dwRet=0\n\nSKF_SetSymmKey dwRet=0\n\n"
                     "SKF_EncryptInit dwRet=167772166\n\nSKF_CloseHandle dwRet=0\n\n"},
        AuthFaultRow{"SKF_Encrypt", "0x0A000010",
                     "SKF_GetDevInfo dwRet=0\n\nSKF_GenRandom dwRet=0\n\nSKF_SetSymmKey dwRet=0\n\n"
                     "SKF_EncryptInit dwRet=0\n\nSKF_Encrypt dwRet=167772176\n\nSKF_CloseHandle dwRet=0\n\n"},
        AuthFaultRow{"SKF_DevAuth", "0x0A000001",
                     "SKF_GetDevInfo dwRet=0\n\nSKF_GenRandom dwRet=0\n\nSKF_SetSymmKey dwRet=0\n\n"
                     "SKF_EncryptInit dwRet=0\n\nSKF_Encrypt dwRet=0\n\nSKF_DevAuth dwRet=167772161\n\n"
                     "SKF_CloseHandle dwRet=0\n\n"}),
    [](const ::testing::TestParamInfo<AuthFaultRow> &info) { return std::string(info.param.entry); });

} // namespace
