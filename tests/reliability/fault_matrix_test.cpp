// Every token call of every dialogue, made to fail with an error code, and
// the token unplugged just before it (the call held by a fault rule while the
// token goes). Each row checks what the framework is told, what is left on
// the token and in the data directory (they must agree), what the next call
// sees, that no connection, application or key handle is left open, and that
// the daemon then serves a whole reset, enrolment and verification.
#include "reliability_fixture.h"

namespace {

using reliability::HeldCalls;
using reliability::runSkfsim;

// Each value is one conversation the framework has with the daemon. prepare() sets up its starting
// state, and runDialogue() drives it.
enum class Dialogue { Startup, Open, Name, Enrol, Verify, Reset, DeleteUser };
// Fail makes the entry return a fixed error code. Unplug holds the call instead, and the token is
// removed while the daemon sits in it. Every row runs in both modes.
enum class Mode { Fail, Unplug };

// How the dialogue ends when the call fails or finds the token gone: whether
// it did its work, and the applications on the token afterwards.
struct Outcome {
    // Whether the dialogue still counts as having done its work. It chooses the signals in
    // expectedSignals and what checkEffect looks for.
    bool done;
    // Application names expected on the token after it is plugged back. They are compared with
    // tokenAppNames, and those in turn with the data directory's markers.
    QStringList apps;
};

// One line of the matrix. Paired with each Mode, it gives two test cases.
struct FaultRow {
    const char *name;
    Dialogue dialogue;
    // Token library function named both in the skfsim fail rule and in the unplug hook.
    const char *entry;
    int after; // calls of entry that go through before the one that fails
    Outcome failed;
    // Can differ from failed. Enrol_CloseHandle still enrols when the close returns an error, but
    // leaves nothing when the token is gone during it.
    Outcome unplugged;
    int count = 1; // calls that fail: a token list refused on its first offer is asked again
};

// Lets gtest show a row by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const FaultRow &row, std::ostream *os)
{
    *os << row.name;
}

// Passwords of the users that prepare() puts on the token beforehand.
const QString kAlicePassword = QStringLiteral("alicepass1");
const QString kBobPassword = QStringLiteral("bobpass22");
// The device name getDeviceName must report once the token answers.
const QString kLabel = QStringLiteral("UKey Sim");

// Neither done nor any application left.
const Outcome kNothing{false, {}};
const Outcome kConnected{true, {}};
// kEnrolled and kVerified hold the same values. They are named apart only so each row reads as its
// dialogue's result.
const Outcome kEnrolled{true, {"alice"}};
const Outcome kVerified{true, {"alice"}};
// Verification refused, but alice's application stays.
const Outcome kRefused{false, {"alice"}};
// Reset or deletion did nothing: both users stay.
const Outcome kBothKept{false, {"alice", "bob"}};
const Outcome kAliceGone{true, {"bob"}};
const Outcome kWiped{true, {}};

// Example: Reset_SecondDeletion uses after 1, so the first SKF_DeleteApplication goes through and
// removes alice. The second one fails, leaving bob in both modes. Pairs with count 2 refuse the
// token list on both offers; their "Once" twins refuse only the first and still connect in Fail
// mode.
const FaultRow kRows[] = {
    {"Startup_EnumDev", Dialogue::Startup, "SKF_EnumDev", 0, kNothing, kNothing, 2},
    {"Startup_EnumDevOnce", Dialogue::Startup, "SKF_EnumDev", 0, kConnected, kNothing},

    {"Open_EnumDevCount", Dialogue::Open, "SKF_EnumDev", 0, kNothing, kNothing, 2},
    {"Open_EnumDevCountOnce", Dialogue::Open, "SKF_EnumDev", 0, kConnected, kNothing},
    {"Open_EnumDevList", Dialogue::Open, "SKF_EnumDev", 1, kNothing, kNothing, 2},
    {"Open_EnumDevListOnce", Dialogue::Open, "SKF_EnumDev", 1, kConnected, kNothing},
    {"Open_ConnectDev", Dialogue::Open, "SKF_ConnectDev", 0, kNothing, kNothing},

    {"Name_EnumDev", Dialogue::Name, "SKF_EnumDev", 0, kNothing, kNothing, 2},
    {"Name_EnumDevOnce", Dialogue::Name, "SKF_EnumDev", 0, kConnected, kNothing},
    {"Name_ConnectDev", Dialogue::Name, "SKF_ConnectDev", 0, kNothing, kNothing},
    {"Name_GetDevInfo", Dialogue::Name, "SKF_GetDevInfo", 0, kNothing, kNothing},
    {"Name_DisConnectDev", Dialogue::Name, "SKF_DisConnectDev", 0, kConnected, kConnected},

    {"Enrol_EnumApplication", Dialogue::Enrol, "SKF_EnumApplication", 0, kNothing, kNothing},
    {"Enrol_GetDevInfo", Dialogue::Enrol, "SKF_GetDevInfo", 0, kNothing, kNothing},
    {"Enrol_GenRandom", Dialogue::Enrol, "SKF_GenRandom", 0, kNothing, kNothing},
    {"Enrol_SetSymmKey", Dialogue::Enrol, "SKF_SetSymmKey", 0, kNothing, kNothing},
    {"Enrol_EncryptInit", Dialogue::Enrol, "SKF_EncryptInit", 0, kNothing, kNothing},
    {"Enrol_Encrypt", Dialogue::Enrol, "SKF_Encrypt", 0, kNothing, kNothing},
    {"Enrol_DevAuth", Dialogue::Enrol, "SKF_DevAuth", 0, kNothing, kNothing},
    {"Enrol_CloseHandle", Dialogue::Enrol, "SKF_CloseHandle", 0, kEnrolled, kNothing},
    {"Enrol_CreateApplication", Dialogue::Enrol, "SKF_CreateApplication", 0, kNothing, kNothing},
    {"Enrol_CloseApplication", Dialogue::Enrol, "SKF_CloseApplication", 0, kEnrolled, kEnrolled},
    {"Enrol_DisConnectDev", Dialogue::Enrol, "SKF_DisConnectDev", 0, kEnrolled, kEnrolled},

    {"Verify_GetDevInfo", Dialogue::Verify, "SKF_GetDevInfo", 0, kRefused, kRefused},
    {"Verify_GenRandom", Dialogue::Verify, "SKF_GenRandom", 0, kRefused, kRefused},
    {"Verify_SetSymmKey", Dialogue::Verify, "SKF_SetSymmKey", 0, kRefused, kRefused},
    {"Verify_EncryptInit", Dialogue::Verify, "SKF_EncryptInit", 0, kRefused, kRefused},
    {"Verify_Encrypt", Dialogue::Verify, "SKF_Encrypt", 0, kRefused, kRefused},
    {"Verify_DevAuth", Dialogue::Verify, "SKF_DevAuth", 0, kRefused, kRefused},
    {"Verify_CloseHandle", Dialogue::Verify, "SKF_CloseHandle", 0, kVerified, kRefused},
    {"Verify_EnumApplication", Dialogue::Verify, "SKF_EnumApplication", 0, kRefused, kRefused},
    {"Verify_OpenApplication", Dialogue::Verify, "SKF_OpenApplication", 0, kRefused, kRefused},
    {"Verify_VerifyPIN", Dialogue::Verify, "SKF_VerifyPIN", 0, kRefused, kRefused},
    {"Verify_CloseApplication", Dialogue::Verify, "SKF_CloseApplication", 0, kVerified, kVerified},
    {"Verify_DisConnectDev", Dialogue::Verify, "SKF_DisConnectDev", 0, kVerified, kVerified},

    {"Reset_EnumApplication", Dialogue::Reset, "SKF_EnumApplication", 0, kBothKept, kBothKept},
    {"Reset_GetDevInfo", Dialogue::Reset, "SKF_GetDevInfo", 0, kBothKept, kBothKept},
    {"Reset_GenRandom", Dialogue::Reset, "SKF_GenRandom", 0, kBothKept, kBothKept},
    {"Reset_SetSymmKey", Dialogue::Reset, "SKF_SetSymmKey", 0, kBothKept, kBothKept},
    {"Reset_EncryptInit", Dialogue::Reset, "SKF_EncryptInit", 0, kBothKept, kBothKept},
    {"Reset_Encrypt", Dialogue::Reset, "SKF_Encrypt", 0, kBothKept, kBothKept},
    {"Reset_DevAuth", Dialogue::Reset, "SKF_DevAuth", 0, kBothKept, kBothKept},
    {"Reset_CloseHandle", Dialogue::Reset, "SKF_CloseHandle", 0, kWiped, kBothKept},
    {"Reset_FirstDeletion", Dialogue::Reset, "SKF_DeleteApplication", 0, {false, {"alice"}}, kBothKept},
    {"Reset_SecondDeletion", Dialogue::Reset, "SKF_DeleteApplication", 1, {false, {"bob"}}, {false, {"bob"}}},
    {"Reset_DisConnectDev", Dialogue::Reset, "SKF_DisConnectDev", 0, kWiped, kWiped},

    {"DeleteUser_EnumApplication", Dialogue::DeleteUser, "SKF_EnumApplication", 0, kBothKept, kBothKept},
    {"DeleteUser_GetDevInfo", Dialogue::DeleteUser, "SKF_GetDevInfo", 0, kBothKept, kBothKept},
    {"DeleteUser_GenRandom", Dialogue::DeleteUser, "SKF_GenRandom", 0, kBothKept, kBothKept},
    {"DeleteUser_SetSymmKey", Dialogue::DeleteUser, "SKF_SetSymmKey", 0, kBothKept, kBothKept},
    {"DeleteUser_EncryptInit", Dialogue::DeleteUser, "SKF_EncryptInit", 0, kBothKept, kBothKept},
    {"DeleteUser_Encrypt", Dialogue::DeleteUser, "SKF_Encrypt", 0, kBothKept, kBothKept},
    {"DeleteUser_DevAuth", Dialogue::DeleteUser, "SKF_DevAuth", 0, kBothKept, kBothKept},
    {"DeleteUser_CloseHandle", Dialogue::DeleteUser, "SKF_CloseHandle", 0, kAliceGone, kBothKept},
    {"DeleteUser_DeleteApplication", Dialogue::DeleteUser, "SKF_DeleteApplication", 0, kBothKept, kBothKept},
    {"DeleteUser_DisConnectDev", Dialogue::DeleteUser, "SKF_DisConnectDev", 0, kAliceGone, kAliceGone},
};

// Each instance is one row in one mode. The daemon, D-Bus calls and signal capture come from
// DialogueTest.
class FaultMatrixTest : public DialogueTest, public ::testing::WithParamInterface<std::tuple<FaultRow, Mode>>
{
protected:
    FaultRow row() const { return std::get<0>(GetParam()); }
    Mode mode() const { return std::get<1>(GetParam()); }
    // Picks the Outcome column that matches the mode under test.
    Outcome expected() const { return mode() == Mode::Fail ? row().failed : row().unplugged; }

    // The state the dialogue starts from.
    void prepare()
    {
        // Startup kills the daemon so that runDialogue can start it under the fault. Open and Name
        // first release the device so the dialogue must reach the token afresh. Reset and
        // DeleteUser need two users so a deletion has something both to remove and to keep.
        switch (row().dialogue) {
        case Dialogue::Startup: daemon.kill(); break;
        case Dialogue::Open:
        case Dialogue::Name: call(QStringLiteral("releaseDevice"), {0}); break;
        case Dialogue::Enrol: break;
        case Dialogue::Verify: addForeignUser(QStringLiteral("alice"), kAlicePassword); break;
        case Dialogue::Reset:
        case Dialogue::DeleteUser:
            addForeignUser(QStringLiteral("alice"), kAlicePassword);
            addForeignUser(QStringLiteral("bob"), kBobPassword);
            break;
        }
        // Drains the signals and daemon output of the preparation, so later comparisons see only
        // the dialogue's own.
        takeSignals();
        daemon.takeOut();
    }

    void injectFault()
    {
        // The rule reads: fail ENTRY CODE-or-hold --after N --count M.
        QStringList rule = {QStringLiteral("fail"), QLatin1String(row().entry)};
        rule << (mode() == Mode::Fail ? QStringLiteral("0x0A000001") : QStringLiteral("hold"));
        rule << QStringLiteral("--after") << QString::number(row().after) << QStringLiteral("--count")
             << QString::number(row().count);
        runSkfsim(rule);
        // Only Unplug arms held, so the token goes once the daemon is inside the held call rather
        // than before it.
        if (mode() == Mode::Unplug)
            held.unplugWhenHeld(QLatin1String(row().entry), QStringLiteral("tok1"));
    }

    QDBusMessage dialogueCall(const QString &method, const QVariantList &args = {})
    {
        // The method must return an ordinary reply, not a D-Bus error, even when the token call
        // fails. Failures reach the framework only through signals.
        const QDBusMessage reply = held.call(method, args);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << ": " << reply.errorMessage();
        return reply;
    }

    // Runs the dialogue the way the framework does; returns getDeviceName's
    // answer for the Name dialogue.
    QString runDialogue()
    {
        switch (row().dialogue) {
        case Dialogue::Startup: startHeldDaemon(); return {};
        case Dialogue::Open: dialogueCall(QStringLiteral("openDevice"), {0}); return {};
        // The first reply argument, or an empty string if there is none. checkEffect compares it
        // with the label.
        case Dialogue::Name: return dialogueCall(QStringLiteral("getDeviceName")).arguments().value(0).toString();
        case Dialogue::Enrol:
            passwordsUsed << kAlicePassword;
            dialogueCall(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("finger")});
            received = takeSignals();
            if (received.value(0).startsWith(QLatin1String("enrollRequestPassword"))) // as the framework does
                dialogueCall(QStringLiteral("enrollWork"), {QStringLiteral("alice"), kAlicePassword});
            dialogueCall(QStringLiteral("releaseDevice"), {0});
            return {};
        case Dialogue::Verify:
            dialogueCall(QStringLiteral("verify"), {QStringLiteral("alice"), 3});
            dialogueCall(QStringLiteral("verifyWork"), {QStringLiteral("alice"), kAlicePassword});
            dialogueCall(QStringLiteral("releaseDevice"), {0});
            return {};
        case Dialogue::Reset: dialogueCall(QStringLiteral("resetDevice"), {0}); return {};
        case Dialogue::DeleteUser:
            dialogueCall(QStringLiteral("deleteFingerByName"), {QStringLiteral("alice"), QString()});
            return {};
        }
        // Not reached for any enumerator. It keeps the function from ending without a return.
        return {};
    }

    // The daemon's start, with the token unplugged while start-up sits in
    // the held call. The waits are give-ups for a start-up under the
    // sanitizers on a busy machine, not bounds on how fast it goes.
    void startHeldDaemon()
    {
        constexpr int kGiveUpMs = 60000;
        ASSERT_TRUE(daemon.start(false)) << daemon.error();
        // Only when an unplug is armed is there a held call to wait for. In Fail mode start-up
        // meets the error on its own.
        if (held.pending()) {
            ASSERT_TRUE(reliability::waitUntil([this] { return held.unplugIfHeld(); }, kGiveUpMs))
                << "start-up never made the call " << row().entry << "\n"
                << daemon.err();
        }
        // The D-Bus name being owned shows start-up got through despite the fault.
        ASSERT_TRUE(reliability::waitUntil([this] { return client->nameHasOwner(); }, kGiveUpMs)) << daemon.err();
    }

    QStringList expectedSignals() const
    {
        const bool done = expected().done;
        switch (row().dialogue) {
        case Dialogue::Enrol:
            if (done)
                return {"enrollRequestPassword(alice, " + kEnrollPrompt + ")",
                        "enrollStatusChanged(alice, 2, " + kProgress + ")", "enrollStatusChanged(alice, 0, )"};
            // A fault in this call ends enrolment before the password is asked for, so the request
            // signal is missing.
            if (QLatin1String(row().entry) == QLatin1String("SKF_EnumApplication"))
                return {"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"};
            return {"enrollRequestPassword(alice, " + kEnrollPrompt + ")",
                    "enrollStatusChanged(alice, 1, " + kSubcode1 + ")"};
        case Dialogue::Verify:
            return {"verifyRequestPassword(alice, " + kVerifyPrompt + ")",
                    QStringLiteral("verifyStatusChanged(alice, %1, )").arg(done ? 0 : 1)};
        case Dialogue::Reset:
        // Reset and deletion report through restStatus: 0 when done, 1 when not.
        case Dialogue::DeleteUser: return {QStringLiteral("restStatus(, %1, )").arg(done ? 0 : 1)};
        // Startup, Open and Name emit no signals.
        default: return {};
        }
    }

    // What the next call of the framework sees of the outcome.
    void checkEffect(const QString &name)
    {
        const bool done = expected().done;
        switch (row().dialogue) {
        case Dialogue::Startup:
            // The presence marker and the dev_info status both mirror whether start-up saw the
            // token. After the replug, one device is served either way.
            EXPECT_EQ(QFile::exists(ukeytest::kPresenceMarker), done);
            EXPECT_EQ(ukeytest::sql(QStringLiteral("select status from dev_info")), done ? "1" : "0");
            EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1) << "serves once the token answers";
            break;
        case Dialogue::Open:
            // After a failed open, enroll is answered with status 1 and an empty user name. After
            // a good open, it asks for the password.
            enroll(QStringLiteral("alice"));
            EXPECT_EQ(takeSignals(), QStringList{done ? "enrollRequestPassword(alice, " + kEnrollPrompt + ")"
                                                      : "enrollStatusChanged(, 1, " + kSubcode1 + ")"});
            break;
        case Dialogue::Name:
            // The dialogue's own answer carries the label only if done. A fresh call after the
            // replug always does.
            EXPECT_EQ(name, done ? kLabel : QString());
            EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), kLabel);
            break;
        case Dialogue::Enrol:
            EXPECT_EQ(value("listfingers", {"alice"}).toStringList(), done ? QStringList{"UKey"} : QStringList());
            // The token is left without a half-made alice, so a new attempt reaches the password
            // prompt again.
            if (!done) { // nothing half-done stands in the way of the next attempt
                call(QStringLiteral("openDevice"), {0});
                enroll(QStringLiteral("alice"));
                EXPECT_EQ(takeSignals(), QStringList{"enrollRequestPassword(alice, " + kEnrollPrompt + ")"});
            }
            break;
        case Dialogue::Verify: {
            const AppState alice = tokenApps().value(QStringLiteral("alice"));
            // Neither a failing call nor a lost token may use up a PIN retry, and nor may a
            // successful verification.
            EXPECT_EQ(alice.userRemaining, alice.userMax) << "a failed call spent a retry";
            break;
        }
        case Dialogue::Reset:
        case Dialogue::DeleteUser:
            // Each user is listed exactly when the outcome expects their application on the token.
            for (const QString user : {"alice", "bob"})
                EXPECT_EQ(value("listfingers", {user}).toStringList(),
                          expected().apps.contains(user) ? QStringList{"UKey"} : QStringList())
                    << user;
            break;
        }
        // Releases the device so the checks that follow start from it released.
        call(QStringLiteral("releaseDevice"), {0});
    }

    void expectNothingLeftOpen(const char *when)
    {
        // Matches open and close calls in the token journal for the daemon's library processes.
        // Anything unmatched is a connection, application or key handle still open.
        const reliability::OpenHandles open = reliability::openHandles(journal(), daemon.libraryPids());
        EXPECT_TRUE(open.empty()) << when << ": " << open.describe();
    }

    // A whole reset, enrolment and verification, as on a fresh daemon.
    void expectEveryDialogueServed()
    {
        // A fresh user, so nothing from the faulted dialogue can make these steps pass by
        // accident.
        const QString password = QStringLiteral("zedpass333");
        call(QStringLiteral("openDevice"), {0});
        call(QStringLiteral("resetDevice"), {0});
        EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
        call(QStringLiteral("openDevice"), {0});
        enroll(QStringLiteral("zed"));
        enrollWork(QStringLiteral("zed"), password);
        verify(QStringLiteral("zed"));
        verifyWork(QStringLiteral("zed"), password);
        call(QStringLiteral("releaseDevice"), {0});
        EXPECT_EQ(takeSignals(),
                  (QStringList{"enrollRequestPassword(zed, " + kEnrollPrompt + ")",
                               "enrollStatusChanged(zed, 2, " + kProgress + ")", "enrollStatusChanged(zed, 0, )",
                               "verifyRequestPassword(zed, " + kVerifyPrompt + ")", "verifyStatusChanged(zed, 0, )"}));
        // Only zed may remain, on the token and in the markers alike, so the reset cleared
        // whatever the fault left behind.
        EXPECT_EQ(tokenAppNames(), QStringList{"zed"});
        EXPECT_EQ(reliability::markerNames(), QStringList{"zed"});
    }

    // Dialogue calls go through it so a held call can be released by unplugging the token.
    HeldCalls held;
    QStringList received; // signals taken while the dialogue ran
};

// prepare runs before injectFault so that its own token calls are not counted by --after. Faults
// are cleared and the token replugged before the checks, so those talk to a working token.
TEST_P(FaultMatrixTest, EndsAsDocumentedWithBothSidesAgreeing)
{
    prepare();
    injectFault();
    const QString name = runDialogue();
    // A failed ASSERT inside startHeldDaemon returns only from that helper, so the test stops
    // here.
    if (HasFatalFailure())
        return;
    // A hold still pending means the dialogue never reached the row's entry, and the row tests
    // nothing.
    EXPECT_FALSE(held.pending()) << "the dialogue never made the held call";
    EXPECT_EQ(received + takeSignals(), expectedSignals());

    runSkfsim({QStringLiteral("clear-faults")});
    runSkfsim({QStringLiteral("plug"), QStringLiteral("tok1"), QStringLiteral("--no-event")});
    // Read from the replugged token, so the result no longer depends on the mode.
    EXPECT_EQ(tokenAppNames(), expected().apps);
    // Every marker must have its application and every application its marker.
    EXPECT_EQ(reliability::markerNames(), tokenAppNames()) << "token and data directory disagree";

    checkEffect(name);
    expectNothingLeftOpen("after the dialogue");
    expectEveryDialogueServed();
    expectNothingLeftOpen("after the next dialogues");
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Values(Mode::Fail, Mode::Unplug)),
                         [](const ::testing::TestParamInfo<std::tuple<FaultRow, Mode>> &info) {
                             // Names run like Reset_SecondDeletion_Unplugged, so row names must be
                             // unique and valid in gtest test names.
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) == Mode::Fail ? "_Fails" : "_Unplugged");
                         });

} // namespace
