// The enrolment dialogue: enroll, enrollWork, stopEnroll.
#include "dialogue_fixture.h"

#include <QDir>

namespace {

class EnrollTest : public DialogueTest
{
};

TEST_F(EnrollTest, SuccessCreatesTheApplicationAndTheMarker)
{
    enroll(QStringLiteral("alice"));
    // enroll lists the token's applications. The second trace line prints the names found, which
    // is empty on the fresh token.
    EXPECT_EQ(daemon.takeOut(), QByteArray("\nSKF_EnumApplication dwRet=0\n\nSKF_EnumApplication \n"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollRequestPassword(alice, " + kEnrollPrompt + ")"});

    enrollWork(QStringLiteral("alice"), QStringLiteral("wxyzpqrs"));
    // The work stage authenticates to the device (the kAuthTrace calls), creates the application
    // and then prints the marker path it writes.
    EXPECT_EQ(daemon.takeOut(),
              kAuthTrace + "SKF_CreateApplication dwRet=0\n\npath: " + ukeytest::kDataDir.toUtf8() + "alice\n");
    // The progress text's length is pinned at 47, so any change to it fails here as well as in the
    // signal comparison.
    EXPECT_EQ(kProgress.size(), 47);
    EXPECT_EQ(takeSignals(),
              (QStringList{"enrollStatusChanged(alice, 2, " + kProgress + ")", "enrollStatusChanged(alice, 0, )"}));
    QFile marker(ukeytest::kDataDir + QStringLiteral("alice"));
    ASSERT_TRUE(marker.exists());
    EXPECT_EQ(marker.size(), 0);
    const QMap<QString, AppState> apps = tokenApps();
    ASSERT_EQ(apps.keys(), QStringList{"alice"});
    // The password here has eight characters, and both retry limits come out as 8. The password
    // rows below show the user limit following the length for 6 and 20.
    EXPECT_EQ(apps["alice"].userMax, 8);
    EXPECT_EQ(apps["alice"].adminMax, 8);
    // Every hKey a successful SKF_SetSymmKey gave must have a matching successful SKF_CloseHandle.
    // Any leftover handles are joined into the failure message.
    EXPECT_TRUE(openKeyHandles().isEmpty()) << openKeyHandles().join(' ');

    // The record is left as it was: the token stays open for verification.
    verify(QStringLiteral("alice"));
    verifyWork(QStringLiteral("alice"), QStringLiteral("wxyzpqrs"));
    EXPECT_EQ(takeSignals().last(), QStringLiteral("verifyStatusChanged(alice, 0, )"));
}

struct PasswordRow {
    const char *name;
    QString password;
    // When retries is not -1, it is the user retry limit expected after enrolment.
    int retries; // -1: refused
};

class EnrollPasswordTest : public DialogueTest, public ::testing::WithParamInterface<PasswordRow>
{
};

TEST_P(EnrollPasswordTest, PasswordDecidesAndSetsTheRetryCounts)
{
    const PasswordRow row = GetParam();
    enroll(QStringLiteral("alice"));
    // The prompt signal and the enumeration trace are dropped, so the checks below see only what
    // enrollWork caused.
    takeSignals();
    daemon.takeOut();
    enrollWork(QStringLiteral("alice"), row.password);
    if (row.retries < 0) {
        EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
        // A refusal must come from the daemon's own checks, so the token shows no calls at all: no
        // device authentication, no application and no marker.
        EXPECT_EQ(daemon.takeOut(), QByteArray()) << "refused before any token call";
        EXPECT_TRUE(tokenAppNames().isEmpty());
        EXPECT_FALSE(markerExists(QStringLiteral("alice")));
        return;
    }
    EXPECT_EQ(takeSignals().value(1), QStringLiteral("enrollStatusChanged(alice, 0, )"));
    // An accepted length becomes the user retry limit, for example 6 gives 6 and 20 gives 20.
    EXPECT_EQ(tokenApps().value(QStringLiteral("alice")).userMax, row.retries);
    // The same password, and only it, verifies.
    verify(QStringLiteral("alice"));
    verifyWork(QStringLiteral("alice"), row.password);
    EXPECT_EQ(takeSignals().last(), QStringLiteral("verifyStatusChanged(alice, 0, )"));
}

const QString kChinese6 = QString::fromUtf8("密码安全测试");
// Three characters outside the Basic Multilingual Plane take two UTF-16 units each, so six units
// in all. The row below counts them as six and accepts them, while one such character plus "pqr"
// makes five units and is refused.
const QString kEmoji3 = QString::fromUtf8("\xF0\x9F\x94\x91\xF0\x9F\x94\x92\xF0\x9F\x94\x93");

// Together the rows set the accepted range at 6 to 20 UTF-16 units: 5 and 21 are refused. Six CJK
// characters count as six. "q", "Q" and the empty string are refused like any other password that
// is too short.
INSTANTIATE_TEST_SUITE_P(
    Rows, EnrollPasswordTest,
    ::testing::Values(PasswordRow{"Five", "pqrst", -1}, PasswordRow{"Six", "pqrstu", 6},
                      PasswordRow{"Twenty", "pqrstuvwxyzpqrstuvwx", 20},
                      PasswordRow{"TwentyOne", "pqrstuvwxyzpqrstuvwxy", -1}, PasswordRow{"SixChinese", kChinese6, 6},
                      PasswordRow{"ThreeNonBmpAreSixUnits", kEmoji3, 6},
                      PasswordRow{"OneNonBmpTooShort", QString::fromUtf8("\xF0\x9F\x94\x91pqr"), -1},
                      PasswordRow{"Cancel", "q", -1}, PasswordRow{"CancelUpper", "Q", -1},
                      PasswordRow{"Empty", "", -1}),
    [](const ::testing::TestParamInfo<PasswordRow> &info) { return std::string(info.param.name); });

TEST_F(EnrollTest, WorkForAnotherIdIsRefused)
{
    enroll(QStringLiteral("alice"));
    takeSignals();
    daemon.takeOut();
    // The id differs from the prompted one only in case, and it is refused. The signal names the
    // prompted id alice, not the id that was sent.
    enrollWork(QStringLiteral("Alice"), QStringLiteral("pqrstuvw"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
    EXPECT_EQ(daemon.takeOut(), QByteArray());
    EXPECT_TRUE(tokenAppNames().isEmpty());
}

// Two refusals with subcode 2. The first is an existing marker for the same user; the second is
// any application already on the token, even another user's.
TEST_F(EnrollTest, TokenWithAnyApplicationOrAnExistingMarkerIsRefused)
{
    QDir().mkpath(ukeytest::kDataDir);
    QFile(ukeytest::kDataDir + QStringLiteral("carol")).open(QIODevice::WriteOnly);
    enroll(QStringLiteral("carol"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(carol, 1, " + kSubcode2 + ")"});

    addForeignUser(QStringLiteral("bob"), QStringLiteral("bobpassword"));
    call(QStringLiteral("openDevice"), {0}); // the refusal closed the record
    daemon.takeOut();
    enroll(QStringLiteral("alice"));
    // The enumeration now prints bob, the foreign application, which is why alice is refused.
    EXPECT_EQ(daemon.takeOut(), QByteArray("\nSKF_EnumApplication dwRet=0\n\nSKF_EnumApplication bob\n"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode2 + ")"});
}

// After the release, verify stores zoe as the current id with no device open. enroll then fails
// with subcode 1 and names zoe rather than alice.
TEST_F(EnrollTest, WithoutAConnectionTheSignalCarriesThePreviousId)
{
    call(QStringLiteral("releaseDevice"), {0});
    verify(QStringLiteral("zoe")); // records the id without a device
    enroll(QStringLiteral("alice"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(zoe, 1, " + kSubcode1 + ")"});
    // enrollWork for the recorded id is refused as well.
    enrollWork(QStringLiteral("zoe"), QStringLiteral("pqrstuvw"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(zoe, 1, " + kSubcode1 + ")"});
}

// enrollWork goes on only when an enroll of the same user asked for the
// password; any other way to it is refused before a token call. alice's
// application, made by another program, keeps enroll("bob") from asking.
struct WorkOrderRow {
    const char *name;
    bool aliceOnToken;
    // Each inner list holds a method name followed by its arguments, split with first() and mid(1)
    // when the steps are replayed.
    std::vector<QVariantList> before; // the method, then its arguments
    bool enrols;
};

// Only the row name is printed, so gtest does not try to print the QVariant lists in failure
// messages.
void PrintTo(const WorkOrderRow &row, std::ostream *os)
{
    *os << row.name;
}

class EnrollWorkOrderTest : public DialogueTest, public ::testing::WithParamInterface<WorkOrderRow>
{
};

TEST_P(EnrollWorkOrderTest, GoesOnOnlyAfterItsOwnPrompt)
{
    const WorkOrderRow row = GetParam();
    if (row.aliceOnToken)
        addForeignUser(QStringLiteral("alice"), QStringLiteral("alicepassword"));
    // pqrst is the work password in one row. Listing it here keeps it inside TearDown's leak
    // check.
    passwordsUsed << QStringLiteral("pqrst");
    for (const QVariantList &step : row.before)
        call(step.first().toString(), step.mid(1));
    takeSignals();
    daemon.takeOut();

    enrollWork(QStringLiteral("bob"), QStringLiteral("bobpassword"));
    const QStringList after = takeSignals();
    // Whether bob was enrolled shows on both sides: in the token's applications and as a marker
    // file.
    EXPECT_EQ(tokenAppNames().contains(QStringLiteral("bob")), row.enrols);
    EXPECT_EQ(markerExists(QStringLiteral("bob")), row.enrols);
    if (row.enrols) {
        EXPECT_EQ(after.value(1), QStringLiteral("enrollStatusChanged(bob, 0, )"));
        return;
    }
    EXPECT_EQ(after, QStringList{"enrollStatusChanged(bob, 1, " + kSubcode1 + ")"});
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "refused before any token call";
}

// Only an enroll prompt for bob, given just before the work, lets the work enrol. A refused
// enroll, a verify request, a verify after the prompt, or an earlier work that failed on the
// five-unit pqrst each leave nothing to continue.
INSTANTIATE_TEST_SUITE_P(
    Rows, EnrollWorkOrderTest,
    ::testing::Values(
        WorkOrderRow{"AfterItsPrompt", false, {{"enroll", "bob", "finger"}}, true},
        WorkOrderRow{"AfterAnEnrolRefusedForAnotherApplication", true, {{"enroll", "bob", "finger"}}, false},
        WorkOrderRow{"AfterAVerifyRequest", false, {{"verify", "bob", 3}}, false},
        WorkOrderRow{
            "AfterAVerifyRequestReplacedThePrompt", false, {{"enroll", "bob", "finger"}, {"verify", "bob", 3}}, false},
        WorkOrderRow{
            "AfterAWorkThatFailed", false, {{"enroll", "bob", "finger"}, {"enrollWork", "bob", "pqrst"}}, false}),
    [](const ::testing::TestParamInfo<WorkOrderRow> &info) { return std::string(info.param.name); });

// Ids that are not a plain file name, or too long for the token, are refused
// before any token call or file access.
TEST_F(EnrollTest, UnsafeIdsAreRefusedBeforeTouchingAnything)
{
    // The ids are: empty, dot, dot-dot, one with a slash, one climbing out through parent
    // directories, and 600 CJK characters, which is too long for the token.
    const QStringList ids = {QString(),
                             QStringLiteral("."),
                             QStringLiteral(".."),
                             QStringLiteral("a/b"),
                             QStringLiteral("../../etc/passwd"),
                             QString(600, QChar(0x4E2D))};
    for (const QString &id : ids) {
        // The device is reopened before each stage, because the previous refusal leaves no record
        // open.
        call(QStringLiteral("openDevice"), {0});
        daemon.takeOut();
        enroll(id);
        EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(" + id + ", 1, " + kSubcode1 + ")"});
        call(QStringLiteral("openDevice"), {0});
        verify(id); // records the id
        takeSignals();
        daemon.takeOut();
        enrollWork(id, QStringLiteral("pqrstuvw"));
        EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(" + id + ", 1, " + kSubcode1 + ")"});
        // Only the first 20 characters of the id go into the failure message, which keeps the
        // 600-character case readable.
        EXPECT_EQ(daemon.takeOut(), QByteArray()) << id.left(20);
    }
    EXPECT_TRUE(tokenAppNames().isEmpty());
    // The data directory must end up with no entries at all, hidden ones included.
    EXPECT_TRUE(QDir(ukeytest::kDataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // The "a/b" id must not have created "b" in the data directory's parent.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/usr/share/lirn-authentication/modes/ukey-vevovo/b")));
}

TEST_F(EnrollTest, MarkerThatCannotBeWrittenRollsTheApplicationBack)
{
    // The data directory is a plain file: no marker can be made in it.
    QDir(ukeytest::kDataDir).removeRecursively();
    // chopped(1) drops the trailing slash, so a plain file takes the data directory's own name.
    QFile(ukeytest::kDataDir.chopped(1)).open(QIODevice::WriteOnly);
    enroll(QStringLiteral("alice"));
    takeSignals();
    daemon.takeOut();
    enrollWork(QStringLiteral("alice"), QStringLiteral("pqrstuvw"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
    // After the marker cannot be made, the daemon deletes the application it just created. Its
    // stderr carries the mkdir error from the directory helper.
    EXPECT_EQ(daemon.takeOut(), kAuthTrace + "SKF_CreateApplication dwRet=0\n\npath: " + ukeytest::kDataDir.toUtf8()
                                    + "alice\nSKF_DeleteApplication alice\nSKF_DeleteApplication dwRet=0\n\n");
    EXPECT_TRUE(daemon.err().contains("mkdir error:"));
    EXPECT_TRUE(tokenAppNames().isEmpty());
}

TEST_F(EnrollTest, MarkerIsNeverWrittenThroughAPlantedLink)
{
    QFile target(QStringLiteral("/opt/Tessel/precious"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("do not truncate");
    target.close();
    // A link at the marker's place counts as an existing marker, so enroll refuses with subcode 2
    // and never follows it.
    ASSERT_TRUE(QFile::link(target.fileName(), ukeytest::kDataDir + QStringLiteral("alice")));
    enroll(QStringLiteral("alice"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode2 + ")"});

    // Planted between the prompt and the password.
    ASSERT_TRUE(QFile::remove(ukeytest::kDataDir + QStringLiteral("alice")));
    call(QStringLiteral("openDevice"), {0});
    enroll(QStringLiteral("alice"));
    // This link appears after the prompt was given. The work stage must then fail with subcode 1
    // instead of writing through the link.
    ASSERT_TRUE(QFile::link(target.fileName(), ukeytest::kDataDir + QStringLiteral("alice")));
    EXPECT_EQ(takeSignals(), QStringList{"enrollRequestPassword(alice, " + kEnrollPrompt + ")"});
    enrollWork(QStringLiteral("alice"), QStringLiteral("pqrstuvw"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
    // 15 is the length of "do not truncate", so the link target was neither truncated nor written
    // to.
    EXPECT_EQ(target.size(), 15);
    EXPECT_TRUE(tokenAppNames().isEmpty());
}

TEST_F(EnrollTest, FailedCreationEndsInFailureWithoutMarker)
{
    enroll(QStringLiteral("alice"));
    takeSignals();
    daemon.takeOut();
    // The code given here shows up in decimal in the trace: 0x0A000030 is 167772208.
    fail(QStringLiteral("SKF_CreateApplication"), QStringLiteral("0x0A000030"));
    enrollWork(QStringLiteral("alice"), QStringLiteral("pqrstuvw"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
    // The trace stops at the failed creation. No marker path is printed and no delete is
    // attempted.
    EXPECT_EQ(daemon.takeOut(), kAuthTrace + "SKF_CreateApplication dwRet=167772208\n\n");
    EXPECT_FALSE(markerExists(QStringLiteral("alice")));
}

TEST_F(EnrollTest, UnreadableApplicationListIsRefusedWithSubcode1)
{
    fail(QStringLiteral("SKF_EnumApplication"), QStringLiteral("0x0A000001"));
    enroll(QStringLiteral("alice"));
    // 0x0A000001 appears as 167772161, and the name line stays empty.
    EXPECT_EQ(daemon.takeOut(), QByteArray("\nSKF_EnumApplication dwRet=167772161\n\nSKF_EnumApplication \n"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
}

TEST_F(EnrollTest, TokenUnpluggedBetweenTheStagesFailsTheWork)
{
    enroll(QStringLiteral("alice"));
    takeSignals();
    // --no-event removes the token without telling the daemon. The work stage's first call,
    // SKF_GetDevInfo, fails, and nothing after it runs.
    ASSERT_EQ(ukeytest::skfsim({"unplug", "tok1", "--no-event"}).exitCode, 0);
    daemon.takeOut();
    enrollWork(QStringLiteral("alice"), QStringLiteral("pqrstuvw"));
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
    EXPECT_EQ(daemon.takeOut(), QByteArray("SKF_GetDevInfo dwRet=167772195\n\n"));
    // The token is plugged back so tokenAppNames can read its applications.
    ASSERT_EQ(ukeytest::skfsim({"plug", "tok1", "--no-event"}).exitCode, 0);
    EXPECT_TRUE(tokenAppNames().isEmpty());
}

// stopEnroll in each state of the dialogue.
TEST_F(EnrollTest, StopAfterThePromptCancelsAndReleases)
{
    enroll(QStringLiteral("alice"));
    takeSignals();
    daemon.takeOut();
    call(QStringLiteral("stopEnroll"));
    // Stopping after the prompt reports a failure with subcode 1 and disconnects the device.
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
    EXPECT_EQ(daemon.takeOut(), QByteArray("SKF_DisConnectDev dwRet=0\n\n"));
    // Names cleared and nothing held: a new open connects without a disconnect.
    verifyWork(QString(), QStringLiteral("pqrstuvw"));
    EXPECT_EQ(takeSignals(), QStringList{"verifyStatusChanged(, 1, )"});
    daemon.takeOut();
    call(QStringLiteral("openDevice"), {0});
    EXPECT_FALSE(daemon.takeOut().contains("SKF_DisConnectDev"));
}

TEST_F(EnrollTest, StopAfterSuccessStillCancelsAndReleases)
{
    enroll(QStringLiteral("alice"));
    enrollWork(QStringLiteral("alice"), QStringLiteral("pqrstuvw"));
    takeSignals();
    daemon.takeOut();
    call(QStringLiteral("stopEnroll"));
    // Even after a successful work, stopping still reports the failure signal and disconnects.
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
    EXPECT_EQ(daemon.takeOut(), QByteArray("SKF_DisConnectDev dwRet=0\n\n"));
    EXPECT_EQ(tokenAppNames(), QStringList{"alice"}) << "a cancellation undoes nothing";
}

TEST_F(EnrollTest, StopAfterAFailureOrWithoutAnOpenDeviceDoesNothing)
{
    enroll(QStringLiteral("alice"));
    // "q" makes the work fail. After that, stopEnroll emits no signal and makes no token call, and
    // the same holds once the device has been released.
    enrollWork(QStringLiteral("alice"), QStringLiteral("q"));
    takeSignals();
    daemon.takeOut();
    call(QStringLiteral("stopEnroll"));
    call(QStringLiteral("releaseDevice"), {0});
    daemon.takeOut();
    call(QStringLiteral("stopEnroll"));
    EXPECT_EQ(takeSignals(), QStringList());
    EXPECT_EQ(daemon.takeOut(), QByteArray());
}

} // namespace
