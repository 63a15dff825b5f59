// ukeyctl driving the real daemon in the sandbox: its commands, its refusals
// and its exit status.
#include "ukeyctl_fixture.h"

using ukeytest::Result;

namespace {

// Nine characters, inside the 6 to 20 the enrol prompt allows, so enrolments with it succeed; the
// wrong password in the verify table differs from it in its last character only.
const QByteArray kPassword = "tea-for-2";
const QString kUser = QStringLiteral("alice");

// Ends the text with a newline so --password-stdin gets one finished line; line("") gives "\n",
// which the EmptyLine row keeps apart from the wholly empty input of NoInput.
QByteArray line(const QByteArray &text)
{
    return text + '\n';
}

// Reads user_retries_left from one entry of applications(); a missing or non-numeric field gives
// -1 rather than 0.
int retriesLeft(const QJsonObject &app)
{
    return app.value("user_retries_left").toInt(-1);
}

// Every connection the daemon opened for ukeyctl was closed again.
void expectTokenReleased(const QByteArray &trace)
{
    // At least one successful connect, so the check below cannot pass on a trace where the token
    // was never opened.
    EXPECT_GE(trace.count("SKF_ConnectDev dwRet=0"), 1) << trace;
    // A disconnect counts whatever its return code, so this checks that each successful connect
    // was paired with a disconnect, not that the disconnects succeeded.
    EXPECT_EQ(trace.count("SKF_ConnectDev dwRet=0"), trace.count("SKF_DisConnectDev dwRet=")) << trace;
}

} // namespace

// ---------------------------------------------------------------- usage

struct UsageCase {
    // Becomes the test's name through PrintTo and the instantiation's name generator, so gtest
    // needs it unique and made of letters, digits and underscores.
    const char *name;
    QStringList args;
    // Only a substring of standard error, so the rest of the message can change without breaking
    // the row.
    const char *reason;
};
// Printing the row's name alone stops gtest from dumping the struct's bytes when it reports a
// parameter.
void PrintTo(const UsageCase &row, std::ostream *os)
{
    *os << row.name;
}

// Joins the sandbox helpers of UkeyctlTest to one UsageCase row per test.
class UkeyctlUsage : public UkeyctlTest, public ::testing::WithParamInterface<UsageCase>
{
};

// Token and daemon are both up, so exit 2 can only come from ukeyctl's own argument check, not
// from an absent daemon (exit 3) or an absent token.
TEST_P(UkeyctlUsage, RefusedWithExitTwoBeforeAnyCall)
{
    createToken();
    startDaemon();
    // A valid password is on standard input, so no row is refused just because input is missing.
    const Result r = ukeyctl(GetParam().args, line(kPassword));
    EXPECT_EQ(r.exitCode, kExitUsage) << describe(r);
    EXPECT_EQ(r.out, QByteArray());
    EXPECT_TRUE(r.err.startsWith("ukeyctl: ")) << describe(r);
    EXPECT_TRUE(r.err.contains(GetParam().reason)) << describe(r);
    EXPECT_TRUE(r.err.contains("Try 'ukeyctl --help'.")) << describe(r);
    // The daemon's output stays empty, which shows that ukeyctl made no call before refusing.
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "the daemon was asked something";
    // No application was created on the token, not even by the rows that name enroll.
    EXPECT_TRUE(applications().isEmpty());
}

// The lambda turns each row's name into the test's suffix; the PasswordAsOperand row shows a
// password given as an operand is refused as an extra argument.
INSTANTIATE_TEST_SUITE_P(
    Table, UkeyctlUsage,
    ::testing::Values(UsageCase{"NoCommand", {}, "no command given"},
                      UsageCase{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
                      UsageCase{"MissingUser", {"enroll", "--password-stdin"}, "enroll needs a USER"},
                      UsageCase{"SecondOperand", {"verify", "alice", "bob"}, "verify takes one USER, got also 'bob'"},
                      // A password is never taken from the command line.
                      UsageCase{"PasswordAsOperand", {"enroll", "alice", "tea-for-2"}, "got also 'tea-for-2'"},
                      UsageCase{"OperandToStatus", {"status", "alice"}, "status takes no argument"},
                      UsageCase{"OperandToReset", {"reset", "--yes", "alice"}, "reset takes no argument"},
                      UsageCase{"UserWithSlash", {"enroll", "--password-stdin", "../alice"}, "is not a user name"},
                      UsageCase{"UserDotDot", {"delete", ".."}, "is not a user name"},
                      UsageCase{"EmptyUser", {"list", ""}, "is not a user name"},
                      UsageCase{"UnknownOption", {"--brute", "reset"}, "Unknown option 'brute'"},
                      UsageCase{"PasswordStdinOnList",
                                {"list", "--password-stdin", "alice"},
                                "--password-stdin does not apply to list"},
                      UsageCase{"YesOnDelete", {"delete", "--yes", "alice"}, "--yes does not apply to delete"},
                      UsageCase{"TimeoutZero", {"--timeout", "0", "status"}, "--timeout needs a whole number"},
                      UsageCase{"TimeoutWord", {"--timeout", "soon", "status"}, "not 'soon'"},
                      UsageCase{"TimeoutTooLong", {"--timeout=3601", "status"}, "from 1 to 3600"},
                      UsageCase{"TimeoutWithoutValue", {"status", "--timeout"}, "Missing value after '--timeout'"}),
    [](const auto &info) { return std::string(info.param.name); });

// No token or daemon is set up, so help for each command must come from ukeyctl alone.
TEST_F(UkeyctlTest, HelpForEveryCommand)
{
    const QStringList commands = {"status", "enroll", "verify", "list", "delete", "reset"};
    const Result general = ukeyctl({"--help"});
    EXPECT_EQ(general.exitCode, 0) << describe(general);
    for (const QString &command : commands) {
        SCOPED_TRACE(command.toStdString());
        // The newline and two spaces before the name, and the space after it, tie the match to a
        // listing line, so a command that is only mentioned in other text does not count.
        EXPECT_TRUE(general.out.contains("\n  " + command.toUtf8() + ' ')) << general.out;
        const Result own = ukeyctl({command, "--help"});
        EXPECT_EQ(own.exitCode, 0) << describe(own);
        EXPECT_TRUE(own.out.startsWith("usage: ukeyctl ")) << own.out;
        EXPECT_TRUE(own.out.contains(' ' + command.toUtf8())) << own.out;
        // Each command's own help states the exit statuses, at least the one for success.
        EXPECT_TRUE(own.out.contains("Exit status: 0 success")) << own.out;
        // A command's help must be its own text, not the general help printed again.
        EXPECT_NE(own.out, general.out);
        EXPECT_EQ(own.err, QByteArray());
    }
}

TEST_F(UkeyctlTest, VersionNamesTheReleaseAndTheLicence)
{
    const Result r = ukeyctl({"--version"});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    // UKEYCTL_VERSION is joined to the literals around it at compile time; the exact comparison
    // fails on any extra output.
    EXPECT_EQ(r.out, "ukeyctl " UKEYCTL_VERSION "\n"
                     "Copyright (c) 2026 The lirn-ukey-driver-vevovo developers; MIT License\n");
    EXPECT_EQ(r.err, QByteArray());
}

// ---------------------------------------------------------------- reachability

TEST_F(UkeyctlTest, EveryCommandSaysDaemonNotRunningWithExitThree)
{
    // A token but no daemon, so every failure below is about reaching the daemon.
    createToken();
    const QList<QStringList> commands = {
        {"status"},
        {"enroll", "--password-stdin", "alice"},
        {"verify", "--password-stdin", "alice"},
        {"list", "alice"},
        {"delete", "alice"},
        {"reset", "--yes"},
    };
    // Covers every command that talks to the daemon, including the two that would ask for a
    // password.
    for (const QStringList &args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = ukeyctl(args, line(kPassword));
        EXPECT_EQ(r.exitCode, kExitUnreachable) << describe(r);
        EXPECT_TRUE(r.err.contains("ukeyctl: daemon not running")) << describe(r);
        // "Please enter" begins the daemon's prompt (see the enrol tests); its absence shows that
        // ukeyctl never got as far as a prompt.
        EXPECT_FALSE(r.err.contains("Please enter")) << "a password was asked for";
    }
}

// One held SKF_EnumDev keeps the daemon from answering getDeviceCount; --timeout 1 bounds how long
// ukeyctl waits.
TEST_F(UkeyctlTest, DaemonThatDoesNotAnswerInTimeGivesExitThree)
{
    createToken();
    startDaemon();
    // --count 1 limits the fault to one call.
    skfsim({"fail", "SKF_EnumDev", "hold", "--count", "1"});
    const Result held = ukeyctl({"--timeout", "1", "status"});
    EXPECT_EQ(held.exitCode, kExitUnreachable) << describe(held);
    // The message names both the call that got no answer and the wait in seconds.
    EXPECT_TRUE(held.err.contains("no answer from the daemon to getDeviceCount within 1 s")) << describe(held);

    // After clear-faults a plain status succeeds, so the call that was held did not leave the
    // daemon stuck.
    skfsim({"clear-faults"});
    const Result freed = ukeyctl({"status"});
    EXPECT_EQ(freed.exitCode, 0) << describe(freed);
}

// ---------------------------------------------------------------- status and list

TEST_F(UkeyctlTest, StatusShowsTheTokenAndItsLabel)
{
    // The label is set here so that the test can expect it, in quotes, on the token line.
    createToken("tok1", "Office token");
    startDaemon();
    const Result r = ukeyctl({"status"});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "daemon: running\ntoken: plugged in, label \"Office token\"\n");
    EXPECT_EQ(r.err, QByteArray());
}

// No createToken: the daemon runs but sees no token.
TEST_F(UkeyctlTest, StatusWithoutTokenFails)
{
    startDaemon();
    const Result r = ukeyctl({"status"});
    // Status fails without a token, yet it still prints both of its lines on standard output and
    // gives the reason on standard error.
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_EQ(r.out, "daemon: running\ntoken: none\n");
    EXPECT_EQ(r.err, "ukeyctl: no token plugged in\n");
}

// enrolDirectly sets up the enrolment without ukeyctl, so only list is being tested.
TEST_F(UkeyctlTest, ListShowsTheEnrolledFeatureOrFails)
{
    createToken();
    enrolDirectly(kUser, kPassword);
    startDaemon();
    const Result enrolled = ukeyctl({"list", kUser});
    EXPECT_EQ(enrolled.exitCode, 0) << describe(enrolled);
    // The enrolled feature's name is the only output.
    EXPECT_EQ(enrolled.out, "UKey\n");

    const Result stranger = ukeyctl({"list", "bob"});
    EXPECT_EQ(stranger.exitCode, kExitFailed) << describe(stranger);
    EXPECT_EQ(stranger.out, QByteArray());
    // An unknown user fails with nothing on standard output and a message that names the user.
    EXPECT_EQ(stranger.err, "ukeyctl: bob has no enrolment on this host\n");
}

// ---------------------------------------------------------------- no token

TEST_F(UkeyctlTest, CommandsThatNeedTheTokenSayNoTokenPluggedIn)
{
    // No token is created, so each command below must stop at the token step.
    startDaemon();
    // Without this record verify would stop earlier with "not enrolled" (see
    // VerifyOfAUserWithoutEnrolmentAsksTheTokenNothing).
    writeRecord(kUser); // verify needs a record to get that far
    const QList<QStringList> commands = {
        {"enroll", "--password-stdin", "bob"},
        {"verify", "--password-stdin", "alice"},
        {"delete", "alice"},
        {"reset", "--yes"},
    };
    for (const QStringList &args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = ukeyctl(args, line(kPassword));
        EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
        EXPECT_EQ(r.err, "ukeyctl: no token plugged in\n") << describe(r);
    }
    // Neither delete nor reset may remove alice's host record while no token is there to match it.
    EXPECT_TRUE(hasRecord(kUser)) << "a record went without a token";
    // The refused enroll of bob left no record behind.
    EXPECT_FALSE(hasRecord("bob"));
}

// ---------------------------------------------------------------- enrol

TEST_F(UkeyctlTest, EnrolPutsThePasswordOnTheTokenAsPin)
{
    createToken();
    startDaemon();
    // The password comes in on standard input as one line.
    const Result r = ukeyctl({"enroll", "--password-stdin", kUser}, line(kPassword));
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    // The stage line comes before the final line.
    EXPECT_EQ(r.out, "stage passed: 100%\nalice enrolled\n");
    // The prompt text comes from the daemon and is passed on by ukeyctl on standard error.
    EXPECT_TRUE(r.err.contains("Please enter the UKey password(limit 6-20 characters)"))
        << "the daemon's prompt is not shown: " << r.err;

    ASSERT_TRUE(applications().contains(kUser));
    // Asks the token directly, outside the daemon, whether the typed password opens alice's
    // application as its PIN.
    const Result pin = ukeytest::skfsim({"verify-pin", "tok1", kUser, kPassword});
    EXPECT_EQ(pin.exitCode, 0) << "the password is not the PIN: " << pin.out << pin.err;
    EXPECT_TRUE(hasRecord(kUser));
    // The daemon's output carries the connect and disconnect trace that this check counts.
    expectTokenReleased(daemon.out());
}

TEST_F(UkeyctlTest, EnrolPromptFollowsTheDaemonsLanguage)
{
    // The locale is written before the daemon is started, and the expected prompt is the Chinese
    // form of the English one, so the prompt's language follows the daemon's setting.
    ukeytest::writeLocale("LANG=zh_CN.UTF-8\n");
    createToken();
    startDaemon();
    const Result r = ukeyctl({"enroll", "--password-stdin", kUser}, line(kPassword));
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("请输入UKey密码(长度限制6-20位字符)").toUtf8())) << r.err;
}

// One way an enrolment of alice is refused: the state set up beforehand, the input and the
// expected reason.
struct EnrolRefusal {
    const char *name;
    bool tokenHoldsBob;  // another user's enrolment is on the token
    bool aliceHasRecord; // a record for alice is on the host already
    // The exact bytes on standard input, so that "" (no input at all) and line("") are different
    // cases.
    QByteArray input;
    const char *reason;
};
void PrintTo(const EnrolRefusal &row, std::ostream *os)
{
    *os << row.name;
}

class UkeyctlEnrolRefusal : public UkeyctlTest, public ::testing::WithParamInterface<EnrolRefusal>
{
};

TEST_P(UkeyctlEnrolRefusal, FailsWithReasonAndLeavesNoEnrolment)
{
    // The row is kept as a reference to the gtest parameter for the whole test.
    const EnrolRefusal &row = GetParam();
    createToken();
    // bob is enrolled straight onto the token, so the token is already taken before ukeyctl runs.
    if (row.tokenHoldsBob)
        enrolDirectly("bob", "bobs-secret");
    if (row.aliceHasRecord)
        writeRecord(kUser);
    startDaemon();
    const Result r = ukeyctl({"enroll", "--password-stdin", kUser}, row.input);
    // Every refusal ends with kExitFailed and with nothing on standard output.
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_EQ(r.out, QByteArray());
    EXPECT_TRUE(r.err.contains(row.reason)) << describe(r);
    // No application for alice was left on the token.
    EXPECT_FALSE(applications().contains(kUser));
    // A refusal neither writes a record nor removes one that was already there.
    EXPECT_EQ(hasRecord(kUser), row.aliceHasRecord);
    // The token is released on the refused path too.
    expectTokenReleased(daemon.out());
}

// "five5" has 5 characters and "twenty-one-characters" has 21, one past each end of the 6 to 20
// range; a taken token and an existing record share subcode 2.
INSTANTIATE_TEST_SUITE_P(
    Table, UkeyctlEnrolRefusal,
    ::testing::Values(EnrolRefusal{"TokenHoldsAnotherEnrolment", true, false, line(kPassword),
                                   "the token already holds an enrolment (it takes one) or alice is already "
                                   "enrolled on this host (subcode 2)"},
                      EnrolRefusal{"UserHasRecordAlready", false, true, line(kPassword), "(subcode 2)"},
                      EnrolRefusal{"PasswordTooShort", false, false, line("five5"),
                                   "the password must have 6 to 20 characters"},
                      EnrolRefusal{"PasswordTooLong", false, false, line("twenty-one-characters"),
                                   "the password must have 6 to 20 characters"},
                      EnrolRefusal{"EmptyLine", false, false, line(""), "cancelled: no password given"},
                      EnrolRefusal{"NoInput", false, false, "", "cancelled: no password given"}),
    [](const auto &info) { return std::string(info.param.name); });

// A cancelled enrolment must leave nothing half done that would block the next one on a token that
// takes one enrolment.
TEST_F(UkeyctlTest, AfterACancelledEnrolmentTheNextOneWorks)
{
    createToken();
    startDaemon();
    // Empty input cancels the enrolment, as in the NoInput row.
    const Result cancelled = ukeyctl({"enroll", "--password-stdin", kUser}, "");
    ASSERT_EQ(cancelled.exitCode, kExitFailed) << describe(cancelled);
    const Result second = ukeyctl({"enroll", "--password-stdin", kUser}, line(kPassword));
    EXPECT_EQ(second.exitCode, 0) << describe(second);
    EXPECT_TRUE(applications().contains(kUser));
}

// A command that fails because the token refuses the connection, with the reason expected for it.
struct UnopenedToken {
    const char *name;
    QStringList args;
    const char *reason;
};
void PrintTo(const UnopenedToken &row, std::ostream *os)
{
    *os << row.name;
}

class UkeyctlUnopenedToken : public UkeyctlTest, public ::testing::WithParamInterface<UnopenedToken>
{
};

// The token is listed but refuses the connection.
TEST_P(UkeyctlUnopenedToken, FailsWithoutAskingForAPassword)
{
    createToken();
    // alice is enrolled so that verify gets past the host-record check and reaches the token.
    enrolDirectly(kUser, kPassword);
    startDaemon();
    // Makes the next SKF_ConnectDev return the given code; --count 1 limits this to that one call.
    skfsim({"fail", "SKF_ConnectDev", "0x0A000001", "--count", "1"});
    const Result r = ukeyctl(GetParam().args, line(kPassword));
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_TRUE(r.err.contains(GetParam().reason)) << describe(r);
    // Neither command showed a password prompt, so no password was asked for.
    EXPECT_FALSE(r.err.contains("Please enter")) << describe(r);
}

// Enroll reports subcode 1; verify reports that no password was asked for.
INSTANTIATE_TEST_SUITE_P(
    Table, UkeyctlUnopenedToken,
    ::testing::Values(UnopenedToken{"Enrol",
                                    {"enroll", "--password-stdin", "bob"},
                                    "enrolment refused: the daemon could not read the token (subcode 1)"},
                      UnopenedToken{"Verify",
                                    {"verify", "--password-stdin", "alice"},
                                    "the daemon asked for no password: it could not open the token"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- verify

struct VerifyCase {
    const char *name;
    QByteArray password;
    int exitCode;
    const char *report; // on standard output for success, standard error otherwise
    // How far user_retries_left on the token must drop after the run.
    int retriesSpent;
};
void PrintTo(const VerifyCase &row, std::ostream *os)
{
    *os << row.name;
}

class UkeyctlVerify : public UkeyctlTest, public ::testing::WithParamInterface<VerifyCase>
{
};

TEST_P(UkeyctlVerify, ReportsTheTokensAnswer)
{
    const VerifyCase &row = GetParam();
    createToken();
    enrolDirectly(kUser, kPassword);
    // Read from the token before the daemon starts, so this is the count left by enrolDirectly
    // alone.
    const int retriesBefore = retriesLeft(applications().value(kUser).toObject());
    startDaemon();
    const Result r = ukeyctl({"verify", "--password-stdin", kUser}, line(row.password));
    EXPECT_EQ(r.exitCode, row.exitCode) << describe(r);
    // Success is reported on standard output and failure on standard error, as the report field
    // says.
    EXPECT_TRUE((row.exitCode == 0 ? r.out : r.err).contains(row.report)) << describe(r);
    EXPECT_TRUE(r.err.contains("Please enter the UKey password")) << r.err;
    // The right password leaves the count as it was; a wrong one costs one try.
    EXPECT_EQ(retriesLeft(applications().value(kUser).toObject()), retriesBefore - row.retriesSpent);
    expectTokenReleased(daemon.out());
}

// After one wrong try, "9 of 10" shows a count of 10 after enrolDirectly going down to 9.
INSTANTIATE_TEST_SUITE_P(
    Table, UkeyctlVerify,
    ::testing::Values(VerifyCase{"RightPassword", kPassword, 0, "alice verified: password accepted\n", 0},
                      VerifyCase{"WrongPassword", "tea-for-3", 1, "ukeyctl: wrong password (9 of 10 tries left)\n", 1}),
    [](const auto &info) { return std::string(info.param.name); });

// Alice enrolled with a password of 6 characters, so her PIN has 6 tries.
// Wrong passwords spend them and lock it; ukeyctl, doctor and the journal say
// so at each step, the fix doctor gives brings her back, and no password
// shows anywhere.
TEST_F(UkeyctlTest, LockedPinIsToldAndTheFixDoctorGivesBringsTheUserBack)
{
    // Six characters, so by the comment above the PIN gets 6 tries.
    const QByteArray right = "Qz7-kp";
    // Six wrong passwords, one per try, each different so that the closing check can look for each
    // one.
    const QByteArray wrong[] = {"Wr0ng-1", "Wr0ng-2", "Wr0ng-3", "Wr0ng-4", "Wr0ng-5", "Wr0ng-6"};
    const QByteArray renewed = "N3w-pass-word";
    // Collects standard output and standard error of each ukeyctl run, for the closing check.
    QByteArray outputs; // everything ukeyctl printed in this test
    const auto run = [&](const QStringList &args, const QByteArray &input = {}) {
        const Result r = ukeyctl(args, input);
        outputs += r.out + r.err;
        return r;
    };
    createToken();
    startDaemon();
    // Enrolled through ukeyctl, not with enrolDirectly, because the try count being tested comes
    // from this enrolment.
    ASSERT_EQ(run({"enroll", "--password-stdin", kUser}, line(right)).exitCode, 0);

    Result r;
    // Four wrong tries: 6 - 4 = 2 left; r keeps only the last run.
    for (int n = 0; n < 4; ++n)
        r = run({"verify", "--password-stdin", kUser}, line(wrong[n]));
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    // mid(indexOf("ukeyctl: ")) drops the prompt text that comes before the message on standard
    // error.
    EXPECT_EQ(r.err.mid(r.err.indexOf("ukeyctl: ")),
              "ukeyctl: wrong password (only 2 of 6 tries left: 2 more wrong passwords lock the PIN)\n");
    // The daemon logs the refusal and the count left, without any password.
    EXPECT_TRUE(daemon.err().contains("verification for alice refused: wrong password, 2 tries left\n"));
    r = run({"doctor"});
    // Two tries left still counts as ok for doctor, but the warning is shown next to alice's name.
    EXPECT_TRUE(r.out.contains("enrolments: ok \u2014 each enrolment has its record and its application: alice (only "
                               "2 of 6 tries left: 2 more wrong passwords lock the PIN)\n"))
        << describe(r);

    // The message for a locked PIN, expected word for word twice below.
    const QByteArray locked = "ukeyctl: alice: the token's PIN is locked: wrong passwords used up its 6 tries, and "
                              "even the right password is refused; enrol alice again: ukeyctl delete alice, then "
                              "ukeyctl enroll alice (a new password of 6 to 20 characters).\n";
    // Fifth wrong try: 1 left, and the message uses the singular.
    r = run({"verify", "--password-stdin", kUser}, line(wrong[4]));
    EXPECT_EQ(r.err.mid(r.err.indexOf("ukeyctl: ")),
              "ukeyctl: wrong password (only 1 of 6 tries left: one more wrong password locks the PIN)\n");
    // The sixth wrong password uses up the last try and locks the PIN; after that the right
    // password is refused with the same message.
    for (const QByteArray &password : {wrong[5], right}) {
        r = run({"verify", "--password-stdin", kUser}, line(password));
        EXPECT_EQ(r.exitCode, kExitLocked) << describe(r);
        EXPECT_EQ(r.err.mid(r.err.indexOf("ukeyctl: ")), locked);
    }
    // Two locked refusals in the daemon's log: the try that locked the PIN and the right password
    // tried after it.
    EXPECT_EQ(daemon.err().count("verification for alice refused: the token's PIN for alice is locked\n"), 2)
        << "the try that locked it, then the right password";
    r = run({"doctor"});
    // Once the PIN is locked, doctor reports a problem and exits with kExitFailed.
    EXPECT_EQ(r.exitCode, kExitFailed);
    EXPECT_TRUE(r.out.contains("enrolments: problem \u2014 alice: the token's PIN is locked: wrong passwords used up "
                               "its 6 tries, and even the right password is refused, so alice cannot log in with "
                               "the token\n"))
        << describe(r);

    // The fix, run as doctor gives it.
    const QRegularExpression fixLine(QStringLiteral("^  fix: clear it with (ukeyctl delete alice), then enrol alice "
                                                    "again \\((ukeyctl enroll alice)\\)\\.$"),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch fix = fixLine.match(QString::fromUtf8(r.out));
    ASSERT_TRUE(fix.hasMatch()) << describe(r);
    // split(' ').mid(1) drops the leading "ukeyctl", leaving {"delete", "alice"} as arguments.
    r = run(fix.captured(1).split(' ').mid(1));
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    // --password-stdin is added because the new password comes on standard input here and not from
    // a terminal.
    r = run(fix.captured(2).split(' ').mid(1) + QStringList{"--password-stdin"}, line(renewed));
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    r = run({"verify", "--password-stdin", kUser}, line(renewed));
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    r = run({"doctor"});
    // "N3w-pass-word" has 13 characters, so the new enrolment starts with 13 of 13 tries.
    EXPECT_TRUE(r.out.contains("each enrolment has its record and its application: alice (13 of 13 tries left)\n"))
        << describe(r);

    // Everything ukeyctl printed, both daemon streams and the system log lines, in one buffer.
    const QByteArray everything = outputs + daemon.out() + daemon.err() + ukeytest::syslogLines().join('\n').toUtf8();
    // None of the eight passwords in this test may show up anywhere in that buffer.
    for (const QByteArray &password : {right, wrong[0], wrong[1], wrong[2], wrong[3], wrong[4], wrong[5], renewed})
        EXPECT_FALSE(everything.contains(password)) << password.constData();
}

TEST_F(UkeyctlTest, VerifyOfAUserWithoutEnrolmentAsksTheTokenNothing)
{
    createToken();
    enrolDirectly(kUser, kPassword);
    startDaemon();
    // carol has neither a record nor an application; only alice was enrolled.
    const Result r = ukeyctl({"verify", "--password-stdin", "carol"}, line(kPassword));
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_EQ(r.err, "ukeyctl: carol is not enrolled on this host\n");
    // No SKF_VerifyPIN in the trace: the refusal came before the token was asked anything.
    EXPECT_FALSE(daemon.out().contains("SKF_VerifyPIN")) << daemon.out();
}

TEST_F(UkeyctlTest, VerboseTranscriptShowsSignalsButNeverThePassword)
{
    createToken();
    startDaemon();
    // --verbose and its short form -v are both used, one per command.
    const Result enrol = ukeyctl({"--verbose", "enroll", "--password-stdin", kUser}, line(kPassword));
    ASSERT_EQ(enrol.exitCode, 0) << describe(enrol);
    const Result verify = ukeyctl({"-v", "verify", "--password-stdin", kUser}, line(kPassword));
    ASSERT_EQ(verify.exitCode, 0) << describe(verify);

    // The transcript shows the call with <password> in place of the argument.
    EXPECT_TRUE(enrol.err.contains("call   enrollWork(\"alice\", <password>)")) << enrol.err;
    // The signals are shown with their status and an empty message.
    EXPECT_TRUE(enrol.err.contains("signal enrollStatusChanged(\"alice\", 0, \"\")")) << enrol.err;
    EXPECT_TRUE(verify.err.contains("signal verifyStatusChanged(\"alice\", 0, \"\")")) << verify.err;
    // The real password is on neither stream of either run.
    for (const Result &r : {enrol, verify}) {
        EXPECT_FALSE(r.out.contains(kPassword)) << r.out;
        EXPECT_FALSE(r.err.contains(kPassword)) << r.err;
    }
}

// ---------------------------------------------------------------- delete and reset

TEST_F(UkeyctlTest, DeleteRemovesOnlyThatUsersEnrolment)
{
    createToken();
    enrolDirectly(kUser, kPassword);
    // A second enrolment, so the test can show that delete removes alice's alone.
    enrolDirectly("bob", "bobs-secret");
    startDaemon();
    const Result r = ukeyctl({"delete", kUser});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.out, "enrolment of alice deleted\n");
    const QJsonObject apps = applications();
    // alice is gone from both the token and the host; bob stays on both.
    EXPECT_FALSE(apps.contains(kUser));
    EXPECT_TRUE(apps.contains("bob"));
    EXPECT_FALSE(hasRecord(kUser));
    EXPECT_TRUE(hasRecord("bob"));
}

struct ResetCase {
    const char *name;
    QStringList args;
    // Bytes on standard input, read as the answer to the confirmation question.
    QByteArray answer;
    int exitCode;
    // Whether the token's applications and alice's record should be gone afterwards.
    bool wiped;
};
void PrintTo(const ResetCase &row, std::ostream *os)
{
    *os << row.name;
}

class UkeyctlReset : public UkeyctlTest, public ::testing::WithParamInterface<ResetCase>
{
};

TEST_P(UkeyctlReset, WipesOnlyWhenConfirmed)
{
    const ResetCase &row = GetParam();
    createToken();
    enrolDirectly(kUser, kPassword);
    startDaemon();
    const Result r = ukeyctl(row.args, row.answer);
    EXPECT_EQ(r.exitCode, row.exitCode) << describe(r);
    if (row.wiped) {
        // When the token is wiped, only this line is expected on standard output.
        EXPECT_EQ(r.out, "token reset: every enrolment deleted\n");
    } else {
        EXPECT_TRUE(r.err.contains("ukeyctl: reset not confirmed; nothing was deleted")) << r.err;
        // An unconfirmed reset never reached SKF_DeleteApplication.
        EXPECT_FALSE(daemon.out().contains("SKF_DeleteApplication")) << daemon.out();
    }
    // A wipe empties the token and removes alice's record; otherwise both stay.
    EXPECT_EQ(applications().isEmpty(), row.wiped);
    EXPECT_EQ(hasRecord(kUser), !row.wiped);
}

// "y" and "Yes" confirm; "n", "sure" and no input refuse with exit 1; --yes wipes without reading
// any answer.
INSTANTIATE_TEST_SUITE_P(Table, UkeyctlReset,
                         ::testing::Values(ResetCase{"AnswerNo", {"reset"}, "n\n", 1, false},
                                           ResetCase{"NoAnswer", {"reset"}, "", 1, false},
                                           ResetCase{"AnswerSomethingElse", {"reset"}, "sure\n", 1, false},
                                           ResetCase{"AnswerYes", {"reset"}, "y\n", 0, true},
                                           ResetCase{"AnswerYesInWords", {"reset"}, "Yes\n", 0, true},
                                           ResetCase{"YesOption", {"reset", "--yes"}, "", 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- terminal

struct TerminalCase {
    const char *name;
    QStringList command;
    bool aliceEnrolled;  // before the run
    QStringList answers; // prompt, typed text, prompt, typed text, ...
    int exitCode;
    // A substring looked for on the screen.
    const char *shown; // on the terminal
    bool aliceEnrolledAfter;
};
void PrintTo(const TerminalCase &row, std::ostream *os)
{
    *os << row.name;
}

// Joins the terminal helpers of UkeyctlOnTerminal to one TerminalCase row per test.
class UkeyctlTerminal : public UkeyctlOnTerminal, public ::testing::WithParamInterface<TerminalCase>
{
};

TEST_P(UkeyctlTerminal, ReadsThePasswordWithoutEcho)
{
    const TerminalCase &row = GetParam();
    createToken();
    if (row.aliceEnrolled)
        enrolDirectly(kUser, kPassword);
    startDaemon();
    QStringList options;
    // Takes answers in pairs, prompt then typed text; i + 1 < size skips a prompt that has no text
    // after it.
    for (int i = 0; i + 1 < row.answers.size(); i += 2)
        options << "--answer" << row.answers[i] << row.answers[i + 1];
    // The run is reported as JSON with at least screen, exit and echo_on.
    const QJsonObject run = onTerminal(options, row.command);
    const QString screen = run.value("screen").toString();
    EXPECT_EQ(run.value("exit").toInt(-1), row.exitCode) << screen;
    EXPECT_TRUE(screen.contains(row.shown)) << screen;
    for (int i = 1; i < row.answers.size(); i += 2) {
        // The typed text holds the two characters of the escape, backslash and n, or the two of
        // ^C, so chopped(2) leaves what was typed: "tea-for-2" or "tea-".
        const QString typed = row.answers[i].chopped(2); // without the "\n" or the "^C"
        EXPECT_FALSE(screen.contains(typed)) << "the password was echoed: " << screen;
    }
    // Echo must be back on after every row, including a cancel or a mismatch.
    EXPECT_TRUE(run.value("echo_on").toBool()) << "the terminal's echo was not restored";
    EXPECT_EQ(applications().contains(kUser), row.aliceEnrolledAfter);
    // The token is released whether the dialogue succeeded or not.
    expectTokenReleased(daemon.out());
}

// Only the tail of the daemon's enrol prompt, so the match works whatever text comes before it.
const QString kEnrolPrompt = QStringLiteral("(limit 6-20 characters): ");
const QString kAgainPrompt = QStringLiteral("Type the password again: ");
const QString kVerifyPrompt = QStringLiteral("Please enter the UKey password: ");

// A mismatch or Ctrl-C at either prompt enrols no one; a wrong verify password leaves alice
// enrolled.
INSTANTIATE_TEST_SUITE_P(Table, UkeyctlTerminal,
                         ::testing::Values(TerminalCase{"EnrolTypedTwice",
                                                        {"ukeyctl", "enroll", "alice"},
                                                        false,
                                                        {kEnrolPrompt, "tea-for-2\\n", kAgainPrompt, "tea-for-2\\n"},
                                                        0,
                                                        "alice enrolled",
                                                        true},
                                           TerminalCase{"EnrolTypedDifferently",
                                                        {"ukeyctl", "enroll", "alice"},
                                                        false,
                                                        {kEnrolPrompt, "tea-for-2\\n", kAgainPrompt, "tea-for-3\\n"},
                                                        1,
                                                        "ukeyctl: the two passwords differ",
                                                        false},
                                           TerminalCase{"CtrlCAtThePrompt",
                                                        {"ukeyctl", "enroll", "alice"},
                                                        false,
                                                        {kEnrolPrompt, "tea-^C"},
                                                        1,
                                                        "ukeyctl: cancelled: no password given",
                                                        false},
                                           TerminalCase{"CtrlCAtTheSecondPrompt",
                                                        {"ukeyctl", "enroll", "alice"},
                                                        false,
                                                        {kEnrolPrompt, "tea-for-2\\n", kAgainPrompt, "tea-^C"},
                                                        1,
                                                        "ukeyctl: cancelled: no password given",
                                                        false},
                                           TerminalCase{"VerifyWrongPassword",
                                                        {"ukeyctl", "verify", "alice"},
                                                        true,
                                                        {kVerifyPrompt, "tea-for-3\\n"},
                                                        1,
                                                        "ukeyctl: wrong password",
                                                        true},
                                           TerminalCase{"VerifyRightPassword",
                                                        {"ukeyctl", "verify", "alice"},
                                                        true,
                                                        {kVerifyPrompt, "tea-for-2\\n"},
                                                        0,
                                                        "alice verified",
                                                        true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Ctrl-C at one moment around the enrolment's password prompt.
struct CtrlCMoment {
    // Shown in SCOPED_TRACE, to tell which moment failed.
    QString what;
    QStringList keys;   // on_terminal.py options
    // Once this text is on the screen, ukeyctl must cancel, not be killed.
    QString lastPrompt; // once on the screen, ukeyctl was ready for Ctrl-C there
};

// Builds the options for Ctrl-C ms milliseconds on: an --after delay, then an --answer with empty
// prompt text and ^C as the keys.
QStringList ctrlCAfter(int ms)
{
    return {"--after", QString::number(ms), "--answer", "", "^C"};
}

// The dialogue reaches the prompt a few milliseconds after ukeyctl starts, then
// sets up the terminal, writes the prompt and reads. Ctrl-C finds ukeyctl
// either before all that, and ends it as it ends any program, or at the prompt,
// and cancels: never in between, where a read that starts after the signal
// would wait for ever.
std::vector<CtrlCMoment> ctrlCMomentsAroundThePrompt()
{
    // 16 timed moments (0 to 30 ms in steps of 2), 6 at the prompt, 9 behind Ctrl-S and 5 after
    // the first password: 36 runs in all.
    std::vector<CtrlCMoment> moments;
    for (int ms = 0; ms <= 30; ms += 2)
        moments.push_back({QStringLiteral("Ctrl-C %1 ms after the start").arg(ms), ctrlCAfter(ms), kEnrolPrompt});
    // The same moment six times, since where the signal lands can change from one run to the next.
    for (int i = 0; i < 6; ++i)
        moments.push_back({"Ctrl-C as the prompt shows", {"--answer", kEnrolPrompt, "^C"}, kEnrolPrompt});
    // Ctrl-S holds the terminal's output: the prompt cannot be written until
    // Ctrl-C comes, so the signal lands before the read begins.
    for (int ms : {0, 10, 20, 30, 40, 60, 80, 120, 160})
        moments.push_back({QStringLiteral("Ctrl-S, then Ctrl-C %1 ms later").arg(ms),
                           QStringList{"--answer", "", "^S"} + ctrlCAfter(ms), kEnrolPrompt});
    // As the first password is taken, between the two prompts, or at the second.
    for (int ms : {0, 1, 2, 5, 10})
        moments.push_back({QStringLiteral("Ctrl-C %1 ms after the first password").arg(ms),
                           QStringList{"--answer", kEnrolPrompt, "tea-for-2\\n"} + ctrlCAfter(ms), kAgainPrompt});
    return moments;
}

// All the moments run against one daemon and one token, so each run must leave both fit for the
// next.
TEST_F(UkeyctlOnTerminal, CtrlCAtAnyMomentAroundThePromptEndsTheDialogue)
{
    createToken();
    startDaemon();
    const QString cancelled = QStringLiteral("ukeyctl: cancelled: no password given");
    for (const CtrlCMoment &moment : ctrlCMomentsAroundThePrompt()) {
        SCOPED_TRACE(moment.what.toStdString());
        // 30 s: a give-up for a ukeyctl that waits for ever, long enough for a
        // sanitized one to get to its prompt on a busy machine.
        const QJsonObject run = onTerminal(QStringList{"--timeout", "30"} + moment.keys, {"ukeyctl", "enroll", kUser});
        const QString screen = run.value("screen").toString();
        const int exit = run.value("exit").toInt(-1);
        // A missing timed_out field counts as a hang, so a broken report cannot pass as a success.
        if (run.value("timed_out").toBool(true)) {
            ADD_FAILURE() << "ukeyctl still waited for a password after Ctrl-C:\n" << screen;
            // After a hang the screen and exit mean nothing, so the other checks are skipped.
            continue;
        }
        EXPECT_TRUE(run.value("echo_on").toBool()) << "the terminal's echo was not restored";
        // A cancel at a prompt gives kExitFailed together with the cancel message.
        const bool cancelledAtAPrompt = exit == kExitFailed && screen.contains(cancelled);
        // The run's exit is compared with the negative of SIGINT for a ukeyctl that the signal
        // ended.
        const bool endedBySigint = exit == -SIGINT;
        // With the prompt on the screen, only a cancel is accepted; before it, ending by the
        // signal is accepted as well.
        if (screen.contains(moment.lastPrompt))
            EXPECT_TRUE(cancelledAtAPrompt) << "exit " << exit << ":\n" << screen;
        else
            EXPECT_TRUE(cancelledAtAPrompt || endedBySigint) << "exit " << exit << ":\n" << screen;
    }
    // None of them enrolled alice (the token takes one enrolment), and whatever
    // they left unfinished, the daemon goes on enrolling.
    const Result r = ukeyctl({"enroll", "--password-stdin", kUser}, line(kPassword));
    EXPECT_EQ(r.exitCode, 0) << describe(r);
}

TEST_F(UkeyctlTest, WithoutTerminalThePasswordMustComeFromStandardInput)
{
    createToken();
    startDaemon();
    // setsid: no controlling terminal, whatever the test runs under.
    const Result r = ukeytest::run("setsid", {"-w", "ukeyctl", "enroll", kUser}, line(kPassword));
    // Exit 2 even though a password is on standard input, because without --password-stdin ukeyctl
    // does not read it from there.
    EXPECT_EQ(r.exitCode, kExitUsage) << describe(r);
    EXPECT_EQ(r.err, "ukeyctl: no terminal to read the password from; use --password-stdin\n"
                     "Try 'ukeyctl --help'.\n");
    // The daemon got no call, so the refusal came before any enrolment began.
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "the daemon was asked something";
}
