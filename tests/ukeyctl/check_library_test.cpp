// ukeyctl check-library against the simulated token: each verdict driven by
// the simulated library's quirk and fault switches, the scratch application
// gone on every way out, and nothing of the token's own touched.
#include "ukeyctl_fixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <functional>
#include <signal.h>

namespace {

// The exit statuses the tests read for each verdict of check-library; kCannotCheck also comes back
// when the prompt is refused, when the caller is not root and when the check is interrupted, as
// the tests below expect.
constexpr int kWorks = 0;
constexpr int kWorksWithQuirks = 1;
constexpr int kDoesNotWork = 2;
constexpr int kCannotCheck = 3;

// A stalled call costs the helper's deadline, shortened here: the verdict,
// not the time, is what the test reads.
const QByteArray kShortBound = "1000";

// Each test starts with a token that holds only alice's application, enrolled directly, a snapshot
// of that application, and the short call bound in the environment.
class CheckLibraryTest : public UkeyctlTest
{
protected:
    // The base SetUp comes first, then the token, then alice's enrolment on it; the snapshot is
    // taken after enrolment, so expectTokenAsBefore compares against alice as enrolled.
    void SetUp() override
    {
        UkeyctlTest::SetUp();
        createToken();
        enrolDirectly("alice", "alice-secret");
        aliceBefore = applications().value("alice").toObject();
        // It is set after the token and alice are made, so it bears only on the ukeyctl runs of
        // the test; TearDown unsets it.
        qputenv("UKEY_TEST_CALL_BOUND_MS", kShortBound);
    }

    // The environment and every fault or quirk switch are undone before the base TearDown, so a
    // row's switch never reaches the next test; the result of clear-faults is not checked here,
    // unlike in onSim.
    void TearDown() override
    {
        qunsetenv("UKEY_TEST_CALL_BOUND_MS");
        ukeytest::skfsim({"clear-faults"});
        UkeyctlTest::TearDown();
    }

    // --yes answers the confirmation prompt; AsksBeforeItCreatesAnything runs without it and
    // answers "n" instead; further arguments such as --json or --library follow it.
    ukeytest::Result check(const QStringList &more = {}, const QByteArray &input = {})
    {
        return ukeyctl(QStringList{"check-library", "--yes"} + more, input);
    }

    // The token holds alice's application as it was, and nothing else.
    void expectTokenAsBefore()
    {
        const QJsonObject apps = applications();
        // QJsonObject::keys() lists every key, so comparing with {"alice"} fails on any extra
        // application, a scratch application left behind included.
        EXPECT_EQ(apps.keys(), QStringList{"alice"});
        // The whole object is compared, so any change to alice's entry fails, not only its
        // removal.
        EXPECT_EQ(apps.value("alice").toObject(), aliceBefore) << "check-library touched alice's application";
    }

    // Filled in SetUp from applications(); an empty object if alice was missing there.
    QJsonObject aliceBefore;
};

// One row per verdict; name becomes the gtest instance name, so it holds only letters, digits and
// underscores.
struct VerdictRow {
    const char *name;
    // Run under ASSERT_NO_FATAL_FAILURE, so a failed skfsim call inside it stops the test before
    // ukeyctl runs.
    std::function<void()> setUp; // the switches, with the token as SetUp made it
    QString library;             // for --library; empty: the daemon's
    int exitCode;
    // Each entry is matched with contains, not as a whole line; entries that start and end with
    // "\n" pin a full line of the report.
    QStringList said; // lines (or parts of lines) of the report
};

// ASSERT_EQ in a void function returns from onSim only; a caller goes on after a failed skfsim
// call unless it wraps the call in ASSERT_NO_FATAL_FAILURE.
void onSim(const QStringList &args)
{
    const ukeytest::Result r = ukeytest::skfsim(args);
    ASSERT_EQ(r.exitCode, 0) << "skfsim " << args.join(' ').toStdString() << ": " << r.err.toStdString();
}

// Returns a closure rather than switching at once, so the table stays plain data and the quirk is
// turned on only when its row's test runs, after SetUp made the token; name is captured by value.
std::function<void()> quirk(const QString &name)
{
    return [name] { onSim({"quirk", name, "on"}); };
}

// The rule follows "fail": the entry point, then a code, "hold" or "crash", then optional --after
// N and --count N.
std::function<void()> fault(const QStringList &rule)
{
    return [rule] { onSim(QStringList{"fail"} + rule); };
}

// clean_token pins the full report for the simulated token's default answers: 6 PIN tries, a wrong
// PIN leaves 5, the right PIN again restores 6.
const VerdictRow kVerdicts[] = {
    {"clean_token",
     [] {},
     {},
     kWorks,
     {"SKF_EnumDev with a 2-byte buffer: SAR_BUFFER_TOO_SMALL (0x0A000020), size 6, ",
      "SKF_GetDevInfo: SAR_OK (0x00000000), version 1.0, label \"Office token\", DEVINFO 294 bytes written, 32-bit "
      "ULONG, ",
      "SKF_VerifyPIN with a wrong PIN: SAR_PIN_INCORRECT (0x0A000024), 5 tries left, as it says, ",
      "SKF_GetPINInfo after the wrong PIN: SAR_OK (0x00000000), 6 tries, 5 left, ",
      "SKF_GetPINInfo after the right PIN again: SAR_OK (0x00000000), 6 tries, 6 left, ", "\nverdict: works\n"}},
    {"extended_devinfo",
     quirk("extended-devinfo-414"),
     {},
     kWorksWithQuirks,
     {"DEVINFO 414 bytes written, 32-bit ULONG",
      "\nverdict: works, with quirks the driver meets: DEVINFO 414 bytes written\n"}},
    {"short_list_code",
     quirk("list-refused-with-indatalen"),
     {},
     kWorksWithQuirks,
     {"SKF_EnumDev with a 2-byte buffer: SAR_INDATALENERR (0x0A000010), ",
      "\nverdict: works, with quirks the driver meets: name lists a short buffer refused with 167772176 "
      "(SAR_INDATALENERR)\n"}},
    {"unconnectable_name_first",
     quirk("stale-first-name"),
     {},
     kWorksWithQuirks,
     {"SKF_ConnectDev \".stale-reader\": ",
      "\nverdict: works, with quirks the driver meets: a name that does not connect listed before the token: "
      ".stale-reader\n"}},
    {"wide_ulong",
     quirk("ulong64"),
     {},
     kDoesNotWork,
     {"\nverdict: does not work with this driver: SKF_EnumDev failed: no answer: the library wrote 8 bytes where "
      "this system's ULONG has 4: it is built for a 64-bit ULONG, which the driver refuses; the daemon counts no "
      "token"}},
    {"missing_entry_point",
     [] {},
     ukeytest::libPath("libskfnodevauth.so"),
     kDoesNotWork,
     {"\nverdict: does not work with this driver: the library lacks SKF_DevAuth, and the driver does not use a "
      "library without an entry point it calls;"}},
    {"stalled_call",
     fault({"SKF_GetDevInfo", "hold"}),
     {},
     kDoesNotWork,
     {"\nverdict: does not work with this driver: SKF_GetDevInfo failed: no answer: it did not return within the "
      "helper's deadline, and the helper was stopped; the daemon counts no token"}},
    {"crash_in_getdevinfo",
     fault({"SKF_GetDevInfo", "crash", "--count", "1"}),
     {},
     kDoesNotWork,
     {"\nverdict: does not work with this driver: SKF_GetDevInfo failed: no answer: the helper process died "
      "(killed by signal 11 (Segmentation fault)); the daemon counts no token"}},
    // The right PIN first, then the wrong one answered without its tries.
    {"wrong_pin_without_tries",
     fault({"SKF_VerifyPIN", "0x0A000024", "--after", "1", "--count", "1"}),
     {},
     kDoesNotWork,
     {"\nverdict: does not work with this driver: SKF_VerifyPIN failed: a wrong PIN was answered with 0 tries "
      "left, while SKF_GetPINInfo tells 6 left: the daemon would say the PIN is locked; a wrong password would be "
      "told as a locked PIN\n"}},
    {"no_token",
     [] {
         // The test body plugs tok1 in again before it compares the token, so this row leaves the
         // token as it found it.
         onSim({"unplug", "tok1"});
     },
     {},
     kCannotCheck,
     {"\nverdict: cannot check: the library lists no token; plug one in\n"}},
    // Listed, but the library refuses every connection: the daemon holds it.
    {"busy_token",
     fault({"SKF_ConnectDev", "0x0A000001"}),
     {},
     kCannotCheck,
     {"\nverdict: cannot check: the token is busy: it is listed, but the library connects to none of its names"}},
    {"no_room",
     fault({"SKF_CreateApplication", "0x0A000030"}),
     {},
     kCannotCheck,
     {"\nverdict: cannot check: the token will not take one more application (SAR_NO_ROOM (0x0A000030)); nothing "
      "else was tried\n"}},
};

// Each row gets its own fresh SetUp and TearDown from CheckLibraryTest.
class Verdicts : public CheckLibraryTest, public ::testing::WithParamInterface<VerdictRow>
{
};

TEST_P(Verdicts, ReportAndExitStatusFollowTheLibrary)
{
    const VerdictRow &row = GetParam();
    // A failed switch stops the test here, so the verdict below is never read against the wrong
    // setup.
    ASSERT_NO_FATAL_FAILURE(row.setUp());
    // An empty library leaves --library off, so the check uses the daemon's library.
    const ukeytest::Result r = check(row.library.isEmpty() ? QStringList() : QStringList{"--library", row.library});
    EXPECT_EQ(r.exitCode, row.exitCode) << describe(r);
    for (const QString &line : row.said)
        EXPECT_TRUE(r.out.contains(line.toUtf8())) << "no \"" << line.toStdString() << "\" in\n" << describe(r);
    // Faults are cleared and tok1 plugged in for every row, not only no_token, so the token is
    // back to its state before the comparison, whatever the row switched.
    ukeytest::skfsim({"clear-faults"});
    onSim({"plug", "tok1"});
    expectTokenAsBefore();
}

// The fourth argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(CheckLibrary, Verdicts, ::testing::ValuesIn(kVerdicts),
                         [](const ::testing::TestParamInfo<VerdictRow> &info) { return info.param.name; });

// A crash after the scratch application was made: a new helper deletes it.
TEST_F(CheckLibraryTest, ScratchApplicationIsDeletedAfterTheHelperCrashed)
{
    // SKF_VerifyPIN comes after SKF_CreateApplication and SKF_OpenApplication in the call order
    // the JSON test pins, so the scratch application exists when the helper dies; --count 1 lets
    // the later calls of the cleanup be answered.
    onSim({"fail", "SKF_VerifyPIN", "crash", "--count", "1"});
    const ukeytest::Result r = check();
    EXPECT_EQ(r.exitCode, kDoesNotWork) << describe(r);
    EXPECT_TRUE(r.out.contains("SKF_VerifyPIN with the right PIN: no answer: the helper process died")) << describe(r);
    // A scratch name is "lirn-check-" and 16 lowercase hexadecimal digits; this report line must
    // say it was deleted.
    EXPECT_TRUE(QRegularExpression("\nscratch application \"lirn-check-[0-9a-f]{16}\": deleted\n")
                    .match(QString::fromUtf8(r.out))
                    .hasMatch())
        << describe(r);
    expectTokenAsBefore();
}

// A power cut left an earlier run's scratch application: the next run
// deletes it and names it.
TEST_F(CheckLibraryTest, LeftoverOfAnEarlierRunIsDeletedAndNamed)
{
    // A leftover with a scratch-style name and its own PINs; the result of this call is not
    // checked.
    skfsim({"add-app", "tok1", "lirn-check-00112233aabbccdd", "--user-pin", "leftover-pin", "--admin-pin",
            "leftover-pin"});
    const ukeytest::Result r = check();
    // Deleting the leftover does not change the verdict: the check still works and exits with 0.
    EXPECT_EQ(r.exitCode, kWorks) << describe(r);
    EXPECT_TRUE(r.out.contains("\nfound \"lirn-check-00112233aabbccdd\", left by an earlier check, and deleted it\n"))
        << describe(r);
    expectTokenAsBefore();
}

// Ctrl-C while a call is in the library: the check ends at the next step and
// deletes what it made.
TEST_F(CheckLibraryTest, InterruptedCheckDeletesItsScratchApplication)
{
    // Raised over SetUp's 1000 ms so the held call outlasts the wait for the fault and the signal;
    // at 1000 ms the helper would be stopped first, as in the stalled_call row, and the verdict
    // would differ.
    qputenv("UKEY_TEST_CALL_BOUND_MS", "30000");
    onSim({"fail", "SKF_OpenApplication", "hold"});
    QProcess running;
    // Started by name with QProcess rather than through the ukeyctl helper, so the test holds its
    // pid and can signal it while it runs.
    running.start("ukeyctl", {"check-library", "--yes"});
    ASSERT_TRUE(running.waitForStarted()) << running.errorString().toStdString();
    // The held call has begun once its rule has fired.
    ASSERT_TRUE(faultFired()) << "SKF_OpenApplication was never called";
    ::kill(pid_t(running.processId()), SIGINT);
    // Clearing the hold lets the held call return, so the check reaches its next step, where the
    // interrupt ends it.
    onSim({"clear-faults"});
    ASSERT_TRUE(running.waitForFinished(60000));
    const QByteArray out = running.readAllStandardOutput();
    EXPECT_EQ(running.exitCode(), kCannotCheck) << out.toStdString();
    EXPECT_TRUE(out.contains("\nverdict: cannot check: interrupted\n")) << out.toStdString();
    EXPECT_TRUE(QRegularExpression("\nscratch application \"lirn-check-[0-9a-f]{16}\": deleted\n")
                    .match(QString::fromUtf8(out))
                    .hasMatch())
        << out.toStdString();
    expectTokenAsBefore();
}

// No --yes: the prompt goes to stderr, "n" ends the run with kCannotCheck, and stdout stays empty.
TEST_F(CheckLibraryTest, AsksBeforeItCreatesAnything)
{
    const ukeytest::Result r = ukeyctl({"check-library"}, "n\n");
    EXPECT_EQ(r.exitCode, kCannotCheck) << describe(r);
    EXPECT_TRUE(r.err.contains("Go on? [y/N]")) << describe(r);
    EXPECT_TRUE(r.err.contains("ukeyctl: not confirmed; nothing was done\n")) << describe(r);
    EXPECT_EQ(r.out, "");
    expectTokenAsBefore();
}

TEST_F(CheckLibraryTest, RootOnly)
{
    // setpriv runs ukeyctl as uid and gid 65534 with no supplementary groups; the refusal must
    // leave the token untouched.
    const ukeytest::Result r = ukeytest::run(
        "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "ukeyctl", "check-library", "--yes"});
    EXPECT_EQ(r.exitCode, kCannotCheck) << describe(r);
    EXPECT_TRUE(r.err.contains("check-library runs as root only")) << describe(r);
    expectTokenAsBefore();
}

// Beside the running daemon, which neither stops nor loses the token.
TEST_F(CheckLibraryTest, RunsBesideTheDaemon)
{
    // The daemon is started first, so check-library runs beside it; afterwards status must still
    // show the token plugged in.
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const ukeytest::Result r = check();
    EXPECT_EQ(r.exitCode, kWorks) << describe(r);
    const ukeytest::Result status = ukeyctl({"status"});
    EXPECT_EQ(status.exitCode, 0) << describe(status);
    EXPECT_TRUE(status.out.contains("token: plugged in")) << describe(status);
    expectTokenAsBefore();
}

// --json: every call with its code, its name and its time, the quirks and
// the verdict; the token's own applications counted but not named.
TEST_F(CheckLibraryTest, JsonCarriesEveryCallAndTheQuirks)
{
    // Exactly one quirk is switched on, so the quirks array must hold exactly that one entry.
    onSim({"quirk", "extended-devinfo-414", "on"});
    const ukeytest::Result r = check({"--json"});
    EXPECT_EQ(r.exitCode, kWorksWithQuirks) << describe(r);
    const QJsonObject report = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(report.value("verdict").toString(), "works-with-quirks") << describe(r);
    EXPECT_EQ(report.value("quirks").toArray(), QJsonArray{"DEVINFO 414 bytes written"});
    // Every call must have been answered, timed as a number and named by its code.
    QStringList entries;
    for (const QJsonValue &value : report.value("calls").toArray()) {
        const QJsonObject call = value.toObject();
        entries << call.value("entry").toString();
        EXPECT_TRUE(call.value("answered").toBool()) << describe(r);
        EXPECT_TRUE(call.value("ms").isDouble()) << describe(r);
        EXPECT_FALSE(call.value("codeName").toString().isEmpty()) << describe(r);
    }
    // Two SKF_EnumDev calls: the 2-byte buffer probe and then the list; SKF_VerifyPIN with the
    // right PIN, the wrong one and the right one again, each followed by SKF_GetPINInfo;
    // SKF_EnumApplication before and after the delete.
    EXPECT_EQ(entries,
              (QStringList{"SKF_EnumDev", "SKF_EnumDev", "SKF_ConnectDev", "SKF_GetDevInfo", "device-authentication",
                           "SKF_EnumApplication", "SKF_CreateApplication", "SKF_OpenApplication", "SKF_GetPINInfo",
                           "SKF_VerifyPIN", "SKF_VerifyPIN", "SKF_GetPINInfo", "SKF_VerifyPIN", "SKF_GetPINInfo",
                           "SKF_EnumApplication", "SKF_DeleteApplication", "SKF_EnumApplication"}));
    // alice must not appear anywhere in the output, not even in a count's detail.
    EXPECT_FALSE(r.out.contains("alice")) << "the token's own applications are named:\n" << describe(r);
    EXPECT_TRUE(report.value("scratch").toObject().value("deleted").toBool());
    expectTokenAsBefore();
}

} // namespace
