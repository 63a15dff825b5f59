// The daemon killed with SIGKILL in the middle of a dialogue (between its two
// stages, or while it sits in a token call that a fault rule holds) and
// started again: it starts cleanly, the presence marker and the framework's
// row follow the token, and the user is enrolled on both sides or on
// neither. The one half state a crash can leave, an application without its
// marker file, is refused by verification and blocks enrolment until the
// user's enrolment is deleted, which clears it.
#include "reliability_fixture.h"

namespace {

using reliability::runSkfsim;

const QString kPassword = QStringLiteral("alicepass1");

// Who is enrolled where after the crash.
enum class Left { Neither, TokenOnly, Both };

class CrashTest : public DialogueTest
{
protected:
    // Sends method, waits until the daemon sits in the held call of entry,
    // then kills it.
    void killWhileHeld(const QString &entry, int after, const QString &method, const QVariantList &args)
    {
        runSkfsim({"fail", entry, "hold", "--after", QString::number(after), "--count", "1"});
        const QDBusPendingCall pending = calls.start(method, args);
        ASSERT_TRUE(reliability::waitForFired(entry)) << method << " never made the call " << entry;
        daemon.kill(SIGKILL);
        runSkfsim({"clear-faults"});
    }

    // A clean start, with the presence marker and the framework's row set
    // for the token as it is now.
    void restart(bool tokenPresent = true)
    {
        ukeytest::sql(QStringLiteral("update dev_info set status = %1").arg(tokenPresent ? 0 : 1));
        if (tokenPresent)
            QFile::remove(ukeytest::kPresenceMarker);
        else
            QFile(ukeytest::kPresenceMarker).open(QIODevice::WriteOnly);
        ASSERT_TRUE(daemon.start()) << daemon.error();
        EXPECT_TRUE(daemon.out().startsWith("LoadSKF, exePath=")) << daemon.out();
        EXPECT_FALSE(daemon.err().contains("mkdir error")) << daemon.err();
        EXPECT_EQ(QFile::exists(ukeytest::kPresenceMarker), tokenPresent);
        EXPECT_EQ(ukeytest::sql(QStringLiteral("select status from dev_info")), tokenPresent ? "1" : "0");
        daemon.takeOut();
    }

    void expectLeft(Left left, const QString &user = QStringLiteral("alice"))
    {
        EXPECT_EQ(tokenAppNames().contains(user), left != Left::Neither) << user;
        EXPECT_EQ(markerExists(user), left == Left::Both) << user;
        EXPECT_EQ(value("listfingers", {user}).toStringList(), left == Left::Both ? QStringList{"UKey"} : QStringList())
            << user;
    }

    void expectEnrolmentWorks()
    {
        call("openDevice", {0});
        enroll(QStringLiteral("alice"));
        enrollWork(QStringLiteral("alice"), kPassword);
        verify(QStringLiteral("alice"));
        verifyWork(QStringLiteral("alice"), kPassword);
        EXPECT_EQ(
            takeSignals(),
            (QStringList{"enrollRequestPassword(alice, " + kEnrollPrompt + ")",
                         "enrollStatusChanged(alice, 2, " + kProgress + ")", "enrollStatusChanged(alice, 0, )",
                         "verifyRequestPassword(alice, " + kVerifyPrompt + ")", "verifyStatusChanged(alice, 0, )"}));
        call("releaseDevice", {0});
    }

    // An application without its marker: refused at verification, blocking
    // enrolment, until the user's enrolment is deleted.
    void expectHalfStateRefusedThenCleared()
    {
        call("openDevice", {0});
        verify(QStringLiteral("alice"));
        verifyWork(QStringLiteral("alice"), kPassword);
        EXPECT_EQ(takeSignals().last(), "verifyStatusChanged(alice, 1, )");
        call("openDevice", {0});
        enroll(QStringLiteral("alice"));
        EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode2 + ")"});
        call("deleteFingerByName", {"alice", QString()});
        EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
        expectLeft(Left::Neither);
    }

    void expectNothingLeftOpen()
    {
        const reliability::OpenHandles open = reliability::openHandles(journal(), daemon.libraryPids());
        EXPECT_TRUE(open.empty()) << open.describe();
    }

    reliability::HeldCalls calls;
};

TEST_F(CrashTest, KilledBetweenTheStagesOfEnrolmentLeavesNothing)
{
    enroll(QStringLiteral("alice"));
    ASSERT_EQ(takeSignals(), QStringList{"enrollRequestPassword(alice, " + kEnrollPrompt + ")"});
    daemon.kill(SIGKILL);
    restart();
    expectLeft(Left::Neither);
    // The new process knows nothing of the old dialogue.
    enrollWork(QStringLiteral("alice"), kPassword);
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(, 1, " + kSubcode1 + ")"});
    expectEnrolmentWorks();
    expectNothingLeftOpen();
}

TEST_F(CrashTest, TokenPulledWhileTheDaemonWasDownIsMirroredAtTheRestart)
{
    enrollUser(QStringLiteral("alice"), kPassword);
    daemon.kill(SIGKILL);
    runSkfsim({"unplug", "tok1"});
    restart(false);
    expectLeft(Left::Both);
    call("openDevice", {0});
    enroll(QStringLiteral("bob"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(, 1, " + kSubcode1 + ")"}) << "no token to open";
}

struct EnrolCrashRow {
    const char *entry;
    Left left;
};

void PrintTo(const EnrolCrashRow &row, std::ostream *os)
{
    *os << row.entry;
}

class EnrolCrashTest : public CrashTest, public ::testing::WithParamInterface<EnrolCrashRow>
{
};

// Killed while enrollWork sits in each of its token calls.
TEST_P(EnrolCrashTest, RestartFindsTheUserOnBothSidesOrNeither)
{
    const EnrolCrashRow row = GetParam();
    enroll(QStringLiteral("alice"));
    takeSignals();
    passwordsUsed << kPassword;
    killWhileHeld(QLatin1String(row.entry), 0, "enrollWork", {"alice", kPassword});
    restart();
    expectLeft(row.left);
    if (row.left == Left::TokenOnly)
        expectHalfStateRefusedThenCleared();
    expectEnrolmentWorks();
    expectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EnrolCrashTest,
    ::testing::Values(EnrolCrashRow{"SKF_GetDevInfo", Left::Neither}, EnrolCrashRow{"SKF_GenRandom", Left::Neither},
                      EnrolCrashRow{"SKF_SetSymmKey", Left::Neither}, EnrolCrashRow{"SKF_EncryptInit", Left::Neither},
                      EnrolCrashRow{"SKF_Encrypt", Left::Neither}, EnrolCrashRow{"SKF_DevAuth", Left::Neither},
                      EnrolCrashRow{"SKF_CloseHandle", Left::Neither},
                      EnrolCrashRow{"SKF_CreateApplication", Left::Neither},
                      // Created, its handle not yet closed, no marker yet.
                      EnrolCrashRow{"SKF_CloseApplication", Left::TokenOnly}),
    [](const ::testing::TestParamInfo<EnrolCrashRow> &info) { return std::string(info.param.entry).substr(4); });

TEST_F(CrashTest, KilledDuringThePinCheckSpendsNoRetry)
{
    addForeignUser(QStringLiteral("alice"), kPassword);
    verify(QStringLiteral("alice"));
    takeSignals();
    killWhileHeld("SKF_VerifyPIN", 0, "verifyWork", {"alice", kPassword});
    restart();
    expectLeft(Left::Both);
    const AppState alice = tokenApps().value(QStringLiteral("alice"));
    EXPECT_EQ(alice.userRemaining, alice.userMax);
    call("openDevice", {0});
    verify(QStringLiteral("alice"));
    verifyWork(QStringLiteral("alice"), kPassword);
    EXPECT_EQ(takeSignals().last(), "verifyStatusChanged(alice, 0, )");
}

struct DeletionCrashRow {
    const char *name;
    const char *method;
    const char *entry;
    int after;
    bool reported; // restStatus(, 0, ) emitted before the crash
    Left alice, bob;
};

void PrintTo(const DeletionCrashRow &row, std::ostream *os)
{
    *os << row.name;
}

class DeletionCrashTest : public CrashTest, public ::testing::WithParamInterface<DeletionCrashRow>
{
};

// Killed in the middle of a reset or of deleting one user: whatever the
// token still holds keeps its record, whatever went lost its record too.
TEST_P(DeletionCrashTest, EveryUserIsLeftOnBothSidesOrNeither)
{
    const DeletionCrashRow row = GetParam();
    addForeignUser(QStringLiteral("alice"), kPassword);
    addForeignUser(QStringLiteral("bob"), QStringLiteral("bobpass22"));
    const QVariantList args =
        QLatin1String(row.method) == QLatin1String("resetDevice") ? QVariantList{0} : QVariantList{"alice", ""};
    killWhileHeld(QLatin1String(row.entry), row.after, QLatin1String(row.method), args);
    // A signal emitted just before the held call may or may not have left
    // the process before it died; nothing else may have.
    const QStringList beforeCrash = takeSignals();
    EXPECT_TRUE(beforeCrash.isEmpty() || (row.reported && beforeCrash == QStringList{"restStatus(, 0, )"}))
        << beforeCrash.join(' ');
    restart();
    expectLeft(row.alice, QStringLiteral("alice"));
    expectLeft(row.bob, QStringLiteral("bob"));
    // Running the deletion again finishes it.
    call(QLatin1String(row.method), args);
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    expectLeft(Left::Neither, QStringLiteral("alice"));
    expectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeletionCrashTest,
    ::testing::Values(
        DeletionCrashRow{"ResetListing", "resetDevice", "SKF_EnumApplication", 0, false, Left::Both, Left::Both},
        DeletionCrashRow{"ResetAuthentication", "resetDevice", "SKF_DevAuth", 0, false, Left::Both, Left::Both},
        DeletionCrashRow{"ResetFirstDeletion", "resetDevice", "SKF_DeleteApplication", 0, false, Left::Both,
                         Left::Both},
        DeletionCrashRow{"ResetSecondDeletion", "resetDevice", "SKF_DeleteApplication", 1, false, Left::Neither,
                         Left::Both},
        DeletionCrashRow{"ResetRelease", "resetDevice", "SKF_DisConnectDev", 0, true, Left::Neither, Left::Neither},
        DeletionCrashRow{"DeleteUserDeletion", "deleteFingerByName", "SKF_DeleteApplication", 0, false, Left::Both,
                         Left::Both},
        DeletionCrashRow{"DeleteUserRelease", "deleteFingerByName", "SKF_DisConnectDev", 0, true, Left::Neither,
                         Left::Both}),
    [](const ::testing::TestParamInfo<DeletionCrashRow> &info) { return std::string(info.param.name); });

} // namespace
