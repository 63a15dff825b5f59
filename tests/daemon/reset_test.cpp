// Wiping the token, deleting one user, and device authentication against
// tokens that do not accept ours.
#include "dialogue_fixture.h"

#include <QDir>

namespace {

// Adds two users to the dialogue fixture: one the daemon enrolled and one created directly on the
// token.
class ResetTest : public DialogueTest
{
protected:
    // alice enrolled through the daemon, bob's application made by another program.
    void enrollTwoUsers()
    {
        enrollUser(QStringLiteral("alice"), QStringLiteral("alicepassword"));
        addForeignUser(QStringLiteral("bob"), QStringLiteral("bobpassword"));
        // Discards the enrolment's signals and trace, so each test sees only what its own calls
        // produce.
        takeSignals();
        daemon.takeOut();
    }
};

TEST_F(ResetTest, WipesEveryApplicationAndTheRecordsThenReleases)
{
    enrollTwoUsers();
    call(QStringLiteral("resetDevice"), {0});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    const QByteArray out = daemon.takeOut();
    // Expects enumeration, then one device authentication, then deletion of every application in
    // token order, including bob's, which the daemon never made, and finally the disconnect.
    EXPECT_TRUE(out.endsWith("\nSKF_EnumApplication dwRet=0\n\n" + kAuthTrace
                             + "SKF_DeleteApplication alice\nSKF_DeleteApplication dwRet=0\n\n"
                               "SKF_DeleteApplication bob\nSKF_DeleteApplication dwRet=0\n\n"
                               "SKF_DisConnectDev dwRet=0\n\n"))
        << out;
    EXPECT_TRUE(tokenAppNames().isEmpty());
    // A reset removes the whole data directory, not just the markers.
    EXPECT_FALSE(QFileInfo::exists(ukeytest::kDataDir));
    // Released: the framework must open again before it enrols.
    enroll(QStringLiteral("carol"));
    // The reset released the device, so enrolment without openDevice is refused with kSubcode1.
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(, 1, " + kSubcode1 + ")"});
    // The next enrolment makes the data directory again.
    enrollUser(QStringLiteral("carol"), QStringLiteral("carolpassword"));
    EXPECT_TRUE(markerExists(QStringLiteral("carol")));
}

TEST_F(ResetTest, EmptyTokenNeedsNoAuthentication)
{
    call(QStringLiteral("resetDevice"), {7}); // a held connection is used whatever the index
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    // With no applications there is nothing to delete, so the trace has no SKF_DevAuth between
    // enumeration and disconnect.
    EXPECT_EQ(daemon.takeOut(), QByteArray("\nSKF_EnumApplication dwRet=0\n\nSKF_DisConnectDev dwRet=0\n\n"));
    EXPECT_FALSE(QFileInfo::exists(ukeytest::kDataDir));
}

TEST_F(ResetTest, NoTokenMeansNoSignalAndNoChange)
{
    call(QStringLiteral("releaseDevice"), {0});
    // The token is unplugged without an event, so the daemon holds no connection and finds no
    // device only when it enumerates.
    ASSERT_EQ(ukeytest::skfsim({"unplug", "tok1", "--no-event"}).exitCode, 0);
    daemon.takeOut();
    call(QStringLiteral("resetDevice"), {0});
    EXPECT_EQ(takeSignals(), QStringList());
    EXPECT_EQ(daemon.takeOut(), QByteArray("\nSKF_EnumDev dwRet=0\n\n"));
    // Without a token, the reset sends no signal and leaves the data directory in place.
    EXPECT_TRUE(QFileInfo(ukeytest::kDataDir).isDir());
}

// The fault names an entry point, an error code and optional skfsim arguments. applicationsKept
// says whether both applications survive the reset.
struct ResetFaultRow {
    const char *name;
    QStringList fault;
    bool applicationsKept;
};

class ResetFaultTest : public ResetTest, public ::testing::WithParamInterface<ResetFaultRow>
{
};

// A reset is reported done only when every application went.
TEST_P(ResetFaultTest, FailureIsReportedAndLeavesWhatItMust)
{
    const ResetFaultRow row = GetParam();
    enrollTwoUsers();
    // The device is opened before the fault is armed, so the fault hits the reset itself.
    call(QStringLiteral("openDevice"), {0});
    ASSERT_EQ(ukeytest::skfsim(QStringList{"fail"} + row.fault).exitCode, 0);
    call(QStringLiteral("resetDevice"), {0});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 1, )"});
    ASSERT_EQ(ukeytest::skfsim({"clear-faults"}).exitCode, 0);
    // With "--after 1", the first deletion succeeds and the second fails, so exactly one
    // application is left. The other two faults stop the reset before any deletion.
    EXPECT_EQ(tokenAppNames().size(), row.applicationsKept ? 2 : 1);
    // Every application the token keeps keeps its record, and only those.
    const QStringList kept = tokenAppNames();
    for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob")})
        EXPECT_EQ(markerExists(user), kept.contains(user)) << user;
    // Even when the reset fails, it leaves no key handle open and still disconnects.
    EXPECT_EQ(openKeyHandles(), QStringList());
    EXPECT_TRUE(daemon.takeOut().endsWith("SKF_DisConnectDev dwRet=0\n\n")) << "released in every case";
}

INSTANTIATE_TEST_SUITE_P(Rows, ResetFaultTest,
                         ::testing::Values(ResetFaultRow{"ListUnreadable", {"SKF_EnumApplication", "0x0A000001"}, true},
                                           ResetFaultRow{"AuthenticationRefused", {"SKF_DevAuth", "0x0A000001"}, true},
                                           ResetFaultRow{"SecondDeletionFails",
                                                         {"SKF_DeleteApplication", "0x0A000001", "--after", "1"},
                                                         false}),
                         [](const ::testing::TestParamInfo<ResetFaultRow> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ResetTest, DeletingOneUserLeavesTheOtherEnrolled)
{
    enrollTwoUsers();
    // The finger name plays no part: the whole application and marker of alice go.
    call(QStringLiteral("deleteFingerByName"), {QStringLiteral("alice"), QStringLiteral("any finger")});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    EXPECT_EQ(tokenAppNames(), QStringList{"bob"});
    EXPECT_FALSE(markerExists(QStringLiteral("alice")));
    EXPECT_TRUE(markerExists(QStringLiteral("bob")));
    EXPECT_TRUE(daemon.takeOut().contains("SKF_DeleteApplication alice\nSKF_DeleteApplication dwRet=0\n\n"
                                          "SKF_DisConnectDev dwRet=0\n\n"));

    call(QStringLiteral("deleteAllFeatureByUserId"), {QStringLiteral("bob")});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    EXPECT_TRUE(tokenAppNames().isEmpty());
    EXPECT_FALSE(markerExists(QStringLiteral("bob")));
    // Deleting the last user empties the token but, unlike a reset, keeps the data directory.
    EXPECT_TRUE(QFileInfo(ukeytest::kDataDir).isDir()) << "only the user's own record goes";
}

TEST_F(ResetTest, DeletingAUserWithoutApplicationRemovesTheStaleMarker)
{
    enrollTwoUsers();
    // Creates a marker for carol with no application on the token behind it.
    QFile(ukeytest::kDataDir + QStringLiteral("carol")).open(QIODevice::WriteOnly);
    daemon.takeOut();
    call(QStringLiteral("deleteFingerByName"), {QStringLiteral("carol"), QString()});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    EXPECT_FALSE(markerExists(QStringLiteral("carol")));
    EXPECT_EQ(tokenAppNames(), (QStringList{"alice", "bob"}));
    // With no application to delete, the daemon never authenticates to the device.
    EXPECT_FALSE(daemon.takeOut().contains("SKF_DevAuth")) << "nothing to delete on the token";
}

TEST_F(ResetTest, DeletingAnUnsafeIdTouchesNothing)
{
    enrollTwoUsers();
    // An empty id, "..", or an id containing a path separator is refused before the token or the
    // filesystem is touched, which the empty trace below confirms.
    for (const QString &id : {QString(), QStringLiteral(".."), QStringLiteral("../data"), QStringLiteral("a/b")}) {
        call(QStringLiteral("deleteFingerByName"), {id, QString()});
        EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 1, )"}) << id;
    }
    EXPECT_EQ(daemon.takeOut(), QByteArray());
    EXPECT_EQ(tokenAppNames(), (QStringList{"alice", "bob"}));
    EXPECT_TRUE(markerExists(QStringLiteral("alice")));
}

TEST_F(ResetTest, FailedApplicationDeletionKeepsTheUsersMarker)
{
    enrollTwoUsers();
    // When the token refuses the deletion, the marker stays, so the record still matches the
    // token.
    fail(QStringLiteral("SKF_DeleteApplication"), QStringLiteral("0x0A000001"));
    call(QStringLiteral("deleteFingerByName"), {QStringLiteral("alice"), QString()});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 1, )"});
    EXPECT_TRUE(markerExists(QStringLiteral("alice")));
    EXPECT_EQ(tokenAppNames(), (QStringList{"alice", "bob"}));
}

// Tokens whose device authentication does not match ours.
class ForeignTokenTest : public DaemonTest
{
protected:
    // Each call starts a fresh token and daemon and enrols alice with a fixed password. It returns
    // every signal sent, and the last one is the outcome.
    QStringList enrollOn(const QStringList &tokenOptions)
    {
        createToken(QStringLiteral("tok1"), tokenOptions);
        startDaemon();
        call(QStringLiteral("openDevice"), {0});
        call(QStringLiteral("enroll"), {QStringLiteral("alice"), QString()});
        call(QStringLiteral("enrollWork"), {QStringLiteral("alice"), QStringLiteral("pqrstuvw")});
        return takeSignals();
    }
};

TEST_F(ForeignTokenTest, OtherDeviceKeyIsRefusedByTheToken)
{
    // The token expects a different device authentication key.
    const QStringList received = enrollOn({"--devauth-key-hex", "00112233445566778899aabbccddeeff"});
    EXPECT_EQ(received.last(), "enrollStatusChanged(alice, 1, " + kSubcode1 + ")");
    // The trace must end with a non-zero SKF_DevAuth result and then the handle being closed.
    EXPECT_TRUE(QRegularExpression("SKF_DevAuth dwRet=[1-9]\\d*\n\nSKF_CloseHandle dwRet=0\n\n$")
                    .match(QString::fromUtf8(daemon.out()))
                    .hasMatch())
        << daemon.out();
}

TEST_F(ForeignTokenTest, TokensAlgorithmIsPassedOnUnchanged)
{
    // The token reports a different algorithm id.
    const QStringList received = enrollOn({"--alg-id", "0x101"});
    EXPECT_EQ(received.last(), "enrollStatusChanged(alice, 1, " + kSubcode1 + ")");
    // The daemon hands that algorithm to SKF_SetSymmKey unchanged, and the token refuses it with a
    // non-zero code, which fails the enrolment.
    EXPECT_TRUE(daemon.out().endsWith("SKF_SetSymmKey dwRet=167772163\n\n")) << daemon.out();
}

} // namespace
