// Hostile input over the bus: user ids that name other places, are too long
// or are made of odd characters; passwords at and beyond every limit; every
// method called with wrong argument types or counts; the two-stage dialogues
// called in every order. Nothing outside the data directory is created,
// changed or revealed, no handle is left open, and the daemon keeps serving.
#include "reliability_fixture.h"

#include <QDBusVariant>

namespace {

using reliability::WritableTree;

// The two passwords the foreign users are created with in CallOrderTest. Every UserIdTest row
// enrols and verifies with kAlicePassword, so a verify ending in 1 there comes from the id and not
// from a wrong password.
const QString kAlicePassword = QStringLiteral("alicepass1");
const QString kBobPassword = QStringLiteral("bobpass22");

// Returns a copy of text with one UTF-16 code unit inserted before index at. It builds strings a
// literal cannot hold directly, such as a lone surrogate or an embedded NUL: withChar("alice", 0,
// 3) gives "ali", NUL, "ce".
QString withChar(const QString &text, ushort unit, int at)
{
    QString s = text;
    s.insert(at, QChar(unit));
    return s;
}

// The text takeSignals must render for the prompt that follows an accepted enroll. The arguments
// are joined by ", ".
QString enrolPrompt(const QString &id)
{
    return "enrollRequestPassword(" + id + ", " + kEnrollPrompt + ")";
}
// Code 1 carries the subcode (kSubcode1 unless another is given), code 2 carries kProgress, and
// any other code an empty message. So enrolEnd(id, 0) renders as "enrollStatusChanged(id, 0, )".
QString enrolEnd(const QString &id, int code, const QString &subcode = kSubcode1)
{
    const QString msg = code == 1 ? subcode : code == 2 ? kProgress : QString();
    return QStringLiteral("enrollStatusChanged(%1, %2, %3)").arg(id).arg(code).arg(msg);
}
QString verifyPrompt(const QString &id)
{
    return "verifyRequestPassword(" + id + ", " + kVerifyPrompt + ")";
}
// The third argument of a verify status is always expected empty, whatever the code.
QString verifyEnd(const QString &id, int code)
{
    return QStringLiteral("verifyStatusChanged(%1, %2, )").arg(id).arg(code);
}
// Deletion and reset answer with this signal; its first and third arguments are expected empty.
QString restEnd(int code)
{
    return QStringLiteral("restStatus(, %1, )").arg(code);
}

// Checks shared by every table: what lies outside the data directory is as
// it was, the token and the data directory agree, nothing is left open.
class HostileTest : public DialogueTest
{
protected:
    // The decoys are planted before the snapshot, so they are part of "before". Removing or
    // overwriting one through an id would then show up in TearDown's differences.
    void SetUp() override
    {
        DialogueTest::SetUp();
        plantDecoys();
        before = WritableTree::snapshot();
    }

    // The device is released before the handle count, so a handle still open afterwards outlived
    // the release.
    void TearDown() override
    {
        call("releaseDevice", {0});
        // Compares the tree saved in SetUp with its state now; each entry of the result names one
        // change.
        const QStringList changed = WritableTree::differences(before, WritableTree::snapshot());
        EXPECT_TRUE(changed.isEmpty()) << "changed outside the data directory:\n" << changed.join('\n');
        // QStringList equality depends on order, so both lists must hold the same names in the
        // same order.
        EXPECT_EQ(reliability::markerNames(), tokenAppNames()) << "token and data directory disagree";
        // Open handles are looked for in the daemon's library processes, using what the journal
        // recorded.
        const reliability::OpenHandles open = reliability::openHandles(journal(), daemon.libraryPids());
        EXPECT_TRUE(open.empty()) << open.describe();
        // Runs after every other check: an answer of exactly one device shows the daemon is still
        // serving.
        EXPECT_EQ(value("getDeviceCount").toInt(), 1) << "still serving";
        DialogueTest::TearDown();
    }

    // Files at the places the traversing ids below would name: an answer
    // "UKey" for one of them, or its loss, would show the id got out.
    static void plantDecoys()
    {
        // One decoy sits where a relative "etc/passwd" below the modes tree would lead, and one
        // under /opt. These match the EtcPasswd and ToOpt rows.
        for (const QString &path :
             {QStringLiteral("/usr/share/lirn-authentication/modes/etc/passwd"), QStringLiteral("/opt/Tessel/decoy")}) {
            // QFileInfo(path).path() drops the file name, and mkpath creates every missing parent
            // directory.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            // The test fails if a decoy cannot be written.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("decoy");
        }
    }

    // Counts the newlines in the journal. Tests compare counts around a step, so an equal count
    // means the step wrote no journal line, that is, made no token call.
    int journalLines() const { return int(journal().count('\n')); }

    // The writable tree outside the data directory as SetUp saw it, decoys included.
    QMap<QString, QString> before;
};

// ------------------------------------------------------------------ user ids

enum class Fate {
    Refused,      // by the daemon, before any token call or file access
    TokenRefuses, // the token takes application names of 48 bytes at most
    // The daemon and token accept the id, and it becomes the token's only application name.
    Enrolled,
};

// One user id case. name doubles as the gtest parameter name, so it must be unique and a valid
// identifier.
struct UserIdRow {
    const char *name;
    QString id;
    QString arrives; // the id as the daemon receives it
    // Selects which signals, journal growth and token state the test expects at each stage.
    Fate fate;
};

// Lets gtest print a row by its name instead of the id itself, which may run to a mebibyte.
void PrintTo(const UserIdRow &row, std::ostream *os)
{
    *os << row.name;
}

class UserIdTest : public HostileTest, public ::testing::WithParamInterface<UserIdRow>
{
};

TEST_P(UserIdTest, WholeLifeOfTheIdStaysInTheDataDirectory)
{
    // Calls send row.id, but signals echo the id as it arrived, so every expected signal is built
    // from arrives.
    const UserIdRow row = GetParam();
    const QString id = row.arrives;
    const Fate fate = row.fate;

    // Taken before enroll, so for a refused id even the request itself must leave the journal
    // unchanged.
    int lines = journalLines();
    enroll(row.id);
    // A refused id gets an immediate end with code 1 and no prompt.
    if (fate == Fate::Refused) {
        EXPECT_EQ(takeSignals(), QStringList{enrolEnd(id, 1)});
        EXPECT_EQ(journalLines(), lines) << "a token call for a refused id";
    } else {
        EXPECT_EQ(takeSignals(), QStringList{enrolPrompt(id)});
        // For TokenRefuses the daemon prompts, and the failure comes only at enrollWork, when the
        // token rejects the name. It ends with code 1 and leaves no application name.
        enrollWork(row.id, kAlicePassword);
        const QStringList ended =
            fate == Fate::Enrolled ? QStringList{enrolEnd(id, 2), enrolEnd(id, 0)} : QStringList{enrolEnd(id, 1)};
        EXPECT_EQ(takeSignals(), ended);
        EXPECT_EQ(tokenAppNames(), fate == Fate::Enrolled ? QStringList{id} : QStringList());
    }

    call("openDevice", {0});
    verify(row.id);
    // Counted after verify, so only verifyWork is checked for token calls on ids that were never
    // enrolled.
    lines = journalLines();
    verifyWork(row.id, kAlicePassword);
    // verify prompts for every id, even a refused one; only an enrolled id ends with 0.
    EXPECT_EQ(takeSignals(), (QStringList{verifyPrompt(id), verifyEnd(id, fate == Fate::Enrolled ? 0 : 1)}));
    if (fate != Fate::Enrolled) {
        EXPECT_EQ(journalLines(), lines) << "a token call without an enrolment";
    }

    // An enrolled id lists the single entry "UKey"; any other id lists nothing.
    EXPECT_EQ(value("listfingers", {row.id}).toStringList(),
              fate == Fate::Enrolled ? QStringList{"UKey"} : QStringList());
    lines = journalLines();
    call("deleteFingerByName", {row.id, QString()});
    // Deletion reports 0 even for an id that never reached the token; only a refused id gets 1 and
    // leaves the journal unchanged.
    EXPECT_EQ(takeSignals(), QStringList{restEnd(fate == Fate::Refused ? 1 : 0)});
    if (fate == Fate::Refused) {
        EXPECT_EQ(journalLines(), lines);
    }
    // After deletion nothing of the id is left: no finger, no application name and no marker.
    EXPECT_EQ(value("listfingers", {row.id}).toStringList(), QStringList());
    EXPECT_TRUE(tokenAppNames().isEmpty());
    EXPECT_EQ(reliability::markerNames(), QStringList());
}

// U+D800 before "x" and U+DC00 after "x" are lone surrogates. kWithNul is "ali", NUL, "ce".
const QString kLoneHigh = withChar(QStringLiteral("x"), 0xD800, 0);
const QString kLoneLow = withChar(QStringLiteral("x"), 0xDC00, 1);
const QString kWithNul = withChar(QStringLiteral("alice"), 0, 3);

// The rows bracket two limits. The daemon refuses ids of 512 UTF-8 bytes and over, while 511 bytes
// reach the token. The token takes 48 bytes but not 49. U+4E2D takes 3 bytes in UTF-8: 171 of them
// make 513 bytes and are refused by the daemon, and 16 make 48 bytes and enrol. The lambda turns
// each row's name into its gtest name.
INSTANTIATE_TEST_SUITE_P(
    Rows, UserIdTest,
    ::testing::Values(
        UserIdRow{"Empty", "", "", Fate::Refused}, UserIdRow{"Dot", ".", ".", Fate::Refused},
        UserIdRow{"DotDot", "..", "..", Fate::Refused},
        UserIdRow{"EtcPasswd", "../../etc/passwd", "../../etc/passwd", Fate::Refused},
        UserIdRow{"Slash", "a/b", "a/b", Fate::Refused},
        UserIdRow{"ToOpt", "../../../../../../opt/Tessel/decoy", "../../../../../../opt/Tessel/decoy", Fate::Refused},
        UserIdRow{"Chars600", QString(600, 'u'), QString(600, 'u'), Fate::Refused},
        UserIdRow{"Chars10000", QString(10000, 'u'), QString(10000, 'u'), Fate::Refused},
        UserIdRow{"OneMebibyte", QString(1 << 20, 'u'), QString(1 << 20, 'u'), Fate::Refused},
        UserIdRow{"Bytes512", QString(512, 'u'), QString(512, 'u'), Fate::Refused},
        UserIdRow{"Bytes511", QString(511, 'u'), QString(511, 'u'), Fate::TokenRefuses},
        UserIdRow{"Bytes49", QString(49, 'u'), QString(49, 'u'), Fate::TokenRefuses},
        UserIdRow{"Bytes48", QString(48, 'u'), QString(48, 'u'), Fate::Enrolled},
        UserIdRow{"Chinese171Is513Bytes", QString(171, QChar(0x4E2D)), QString(171, QChar(0x4E2D)), Fate::Refused},
        UserIdRow{"Chinese16Is48Bytes", QString(16, QChar(0x4E2D)), QString(16, QChar(0x4E2D)), Fate::Enrolled},
        UserIdRow{"ThreeDots", "...", "...", Fate::Enrolled},
        UserIdRow{"ControlCharacters", "a\tb\nc\x1b[0m\x01\x7f", "a\tb\nc\x1b[0m\x01\x7f", Fate::Enrolled},
        UserIdRow{"OnlyANewline", "\n", "\n", Fate::Enrolled}, UserIdRow{"Spaces", "  ", "  ", Fate::Enrolled},
        UserIdRow{"ShellAndFormat", "-rf *$(id)`id`%s%n", "-rf *$(id)`id`%s%n", Fate::Enrolled},
        UserIdRow{"RightToLeft", QString::fromUtf8("\u202Eevil\u202Cgood"), QString::fromUtf8("\u202Eevil\u202Cgood"),
                  Fate::Enrolled},
        UserIdRow{"Combining", QString::fromUtf8("e\u0301\u0327\u0308"), QString::fromUtf8("e\u0301\u0327\u0308"),
                  Fate::Enrolled},
        UserIdRow{"NonBmp", QString::fromUtf8("\U0001F511user"), QString::fromUtf8("\U0001F511user"), Fate::Enrolled},
        // A lone surrogate cannot be sent as UTF-8: QtDBus sends "?" for it.
        UserIdRow{"LoneHighSurrogate", kLoneHigh, "?x", Fate::Enrolled},
        UserIdRow{"LoneLowSurrogate", kLoneLow, "x?", Fate::Enrolled},
        // A bus string ends at its first NUL.
        UserIdRow{"EmbeddedNul", kWithNul, "ali", Fate::Enrolled}),
    [](const ::testing::TestParamInfo<UserIdRow> &info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- passwords

struct PasswordRow {
    const char *name;
    QString password;
    // True when enrolment ends with progress then 0; false when it ends with code 1 before any
    // token call.
    bool accepted;
    QString neighbour; // differs a little; must not verify an accepted one
};

void PrintTo(const PasswordRow &row, std::ostream *os)
{
    *os << row.name;
}

class PasswordTest : public HostileTest, public ::testing::WithParamInterface<PasswordRow>
{
};

// A refused password is refused before any token call; an accepted one
// verifies, and its neighbour does not.
TEST_P(PasswordTest, RefusedBeforeTheTokenOrVerifiesExactly)
{
    // enroll for alice is requested first and its prompt discarded, so only enrollWork is
    // measured.
    const PasswordRow row = GetParam();
    enroll(QStringLiteral("alice"));
    takeSignals();
    // Taken after the prompt, so a refused password must not add a single journal line.
    const int lines = journalLines();
    enrollWork(QStringLiteral("alice"), row.password);
    if (!row.accepted) {
        EXPECT_EQ(takeSignals(), QStringList{enrolEnd("alice", 1)});
        EXPECT_EQ(journalLines(), lines);
        EXPECT_TRUE(tokenAppNames().isEmpty());
        return;
    }
    EXPECT_EQ(takeSignals(), (QStringList{enrolEnd("alice", 2), enrolEnd("alice", 0)}));
    // The first verify uses the enrolled password right after enrolment. The second, after
    // openDevice, uses the neighbour. All four signals are checked at once, in order.
    verify(QStringLiteral("alice"));
    verifyWork(QStringLiteral("alice"), row.password);
    call("openDevice", {0});
    verify(QStringLiteral("alice"));
    verifyWork(QStringLiteral("alice"), row.neighbour);
    EXPECT_EQ(takeSignals(), (QStringList{verifyPrompt("alice"), verifyEnd("alice", 0), verifyPrompt("alice"),
                                          verifyEnd("alice", 1)}));
}

// Two characters outside the BMP, each two UTF-16 units long. Swapping one for the other changes
// only the last character of a neighbour.
const QString kKey = QString::fromUtf8("\U0001F511");
const QString kLock = QString::fromUtf8("\U0001F512");

// The rows fix the upper limit at 20 UTF-16 units. Ten keys make 20 units and are accepted; 19 'p'
// plus a key make 21 and are refused; 18 'p' plus a key make 20 and are accepted. Each accepted
// row's neighbour is one small change away: tabs for spaces, a combining accent dropped, '!' for
// the '?' that arrives in place of the surrogate.
INSTANTIATE_TEST_SUITE_P(
    Rows, PasswordTest,
    ::testing::Values(PasswordRow{"TenThousand", QString(10000, 'p'), false, {}},
                      PasswordRow{"OneMebibyte", QString(1 << 20, 'p'), false, {}},
                      PasswordRow{"TenNonBmpAreTwentyUnits", kKey.repeated(10), true, kKey.repeated(9) + kLock},
                      PasswordRow{"NonBmpCrossingTwenty", QString(19, 'p') + kKey, false, {}},
                      PasswordRow{"NonBmpEndingAtTwenty", QString(18, 'p') + kKey, true, QString(18, 'p') + kLock},
                      PasswordRow{"ControlCharacters", "\t\n\r\x01\x1b\x7fpq", true, "\t\n\r\x01\x1b\x7fpr"},
                      PasswordRow{"Whitespace", "      ", true, "\t\t\t\t\t\t"},
                      PasswordRow{"RightToLeftAndCombining", QString::fromUtf8("\u202Eabc\u0301def"), true,
                                  QString::fromUtf8("\u202Eabcdef")},
                      // QtDBus sends "?" for a lone surrogate: the password is "?pqrst",
                      // whichever surrogate the caller had there.
                      PasswordRow{"LoneSurrogate", withChar("pqrst", 0xD800, 0), true, "!pqrst"},
                      // The bus string ends at the NUL: "pqr" is too short.
                      PasswordRow{"EmbeddedNul", withChar("pqrstuvw", 0, 3), false, {}}),
    [](const ::testing::TestParamInfo<PasswordRow> &info) { return std::string(info.param.name); });

// ------------------------------------------------------- wrong calls

// The interface, as (name, signature) pairs.
const QList<QPair<QString, QString>> kMethods = {
    {"getDeviceName", ""},
    {"getDeviceCount", ""},
    {"setStorageType", "i"},
    {"openDevice", "i"},
    {"releaseDevice", "i"},
    {"resetDevice", "i"},
    {"enroll", "ss"},
    {"enrollWork", "ss"},
    {"stopEnroll", ""},
    {"verify", "si"},
    {"verifyWork", "ss"},
    {"verifyStop", ""},
    {"deleteFingerByName", "ss"},
    {"deleteAllFeatureByUserId", "s"},
    {"listfingers", "s"},
    {"renamefingerName", "sss"},
    {"exportAllDataFromDevice", "s"},
    {"exportDataStop", ""},
    {"importAllDataToDevice", ""},
    {"importDataStop", ""},
};

// Every signature below uses only 'i' and 's'. An int slot gets 0 and a string slot gets "alice".
QVariant valueOf(QChar type)
{
    return type == 'i' ? QVariant(0) : QVariant(QStringLiteral("alice"));
}

// Argument lists of the wrong types or counts for a method of signature sig.
QList<QVariantList> wrongArguments(const QString &sig)
{
    // A correctly typed list for sig. For example, "si" gives ("alice", 0).
    QVariantList right;
    for (QChar type : sig)
        right << valueOf(type);
    QList<QVariantList> wrong;
    // Every signature, even an empty one, gets a list with an extra int.
    wrong << (right + QVariantList{QVariant(1)}); // one too many
    if (!right.isEmpty()) {
        // An empty signature has no shorter list and no slot to retype, so it yields the one list
        // above only.
        wrong << right.mid(0, right.size() - 1); // one too few
        for (int i = 0; i < right.size(); ++i) {
            // Each slot is replaced in turn by eight values whose D-Bus types differ from the
            // right one. These are the other basic type ("0" for an int slot, 0 for a string
            // slot), a string list, uint, bool, double, 64-bit int, byte, and the right value
            // wrapped in a variant. So "ss" yields 1 + 1 + 2×8 = 18 lists.
            const QVariantList others = {sig[i] == 'i' ? QVariant(QStringLiteral("0")) : QVariant(0),
                                         QVariant(QStringList{"alice"}),
                                         QVariant(uint(0)),
                                         QVariant(true),
                                         QVariant(0.5),
                                         QVariant(qlonglong(0)),
                                         QVariant::fromValue(uchar(0)),
                                         QVariant::fromValue(QDBusVariant(right[i]))};
            for (const QVariant &other : others) {
                QVariantList args = right;
                args[i] = other;
                wrong << args;
            }
        }
    }
    return wrong;
}

class WrongCallTest : public HostileTest
{
};

TEST_F(WrongCallTest, EveryMethodWithWrongArgumentsIsAnErrorAndChangesNothing)
{
    // alice is enrolled by another program beforehand, so every wrong call has something it could
    // harm.
    addForeignUser(QStringLiteral("alice"), kAlicePassword);
    // Clears the daemon's output, so the takeOut after the loop sees only what the wrong calls
    // caused.
    daemon.takeOut();
    int calls = 0;
    for (const auto &method : kMethods) {
        for (const QVariantList &args : wrongArguments(method.second)) {
            const QDBusMessage reply = client->call(method.first, args);
            ++calls;
            // Any reply other than an error, whichever method it came from, fails here, with the
            // method and argument count reported.
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << method.first << " with " << args.size() << " args";
            EXPECT_TRUE(reply.errorName() == "org.freedesktop.DBus.Error.UnknownMethod"
                        || reply.errorName() == "org.freedesktop.DBus.Error.InvalidArgs")
                << method.first << ": " << reply.errorName();
        }
    }
    // The table gives 7 + 40 + 72 + 18 + 30 + 26 = 193 calls. These are 7 empty signatures at 1
    // each, 4 "i" at 10, 4 "ss" at 18, "si" at 18, 3 "s" at 10 and "sss" at 26.
    EXPECT_GT(calls, 100);
    EXPECT_EQ(takeSignals(), QStringList());
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "a wrong call reached the driver";
    // alice is still on the token and in the markers, exactly as before the calls.
    EXPECT_EQ(tokenAppNames(), QStringList{"alice"});
    EXPECT_EQ(reliability::markerNames(), QStringList{"alice"});
}

TEST_F(WrongCallTest, UnknownMethodsPathsAndInterfacesAreErrors)
{
    // A separate named connection, closed by name after the loop.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("wrong-places"));
    // Three method names absent from the interface, one other interface, and three object paths
    // other than the daemon's, each tried with no arguments.
    const QList<QStringList> places = {
        {ukeytest::kObjectPath, ukeytest::kInterface, "onListenDevAction"},
        {ukeytest::kObjectPath, ukeytest::kInterface, "runStartupSequence"},
        {ukeytest::kObjectPath, ukeytest::kInterface, "authenticateDevice"},
        {ukeytest::kObjectPath, "com.lirn.Other", "getDeviceCount"},
        {"/", ukeytest::kInterface, "getDeviceCount"},
        {"/com/lirn", ukeytest::kInterface, "getDeviceCount"},
        {"/com/lirn/ukeyvevovodriver/x", ukeytest::kInterface, "getDeviceCount"},
    };
    for (const QStringList &place : places) {
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(ukeytest::kServiceName, place[0], place[1], place[2]), QDBus::Block,
                     60000); // a give-up: a timed-out call would be a NoReply error, not the daemon's refusal
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << place.join(' ');
        // The prefix covers UnknownMethod, UnknownObject and UnknownInterface alike.
        EXPECT_TRUE(reply.errorName().startsWith("org.freedesktop.DBus.Error.Unknown")) << reply.errorName();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("wrong-places"));
    // None of these calls may produce output from the driver.
    EXPECT_EQ(daemon.takeOut(), QByteArray());
}

// ------------------------------------------------------ order of the calls

struct Step {
    const char *method;
    QVariantList args;
    // The exact signals the call must have produced, in order, before the next step runs.
    QStringList signalsAfter;
};

struct OrderRow {
    const char *name;
    QStringList enrolledBefore; // made by another program, with their markers
    std::vector<Step> steps;
    // Token application names expected after the last step, in order.
    QStringList enrolledAfter;
};

void PrintTo(const OrderRow &row, std::ostream *os)
{
    *os << row.name;
}

class CallOrderTest : public HostileTest, public ::testing::WithParamInterface<OrderRow>
{
};

TEST_P(CallOrderTest, EachStepAnswersAsItMustAndTheEndStateIsWhole)
{
    const OrderRow row = GetParam();
    // alice gets her own password; any other name gets bob's.
    for (const QString &user : row.enrolledBefore)
        addForeignUser(user, user == "alice" ? kAlicePassword : kBobPassword);
    passwordsUsed << kAlicePassword << kBobPassword;
    int n = 0;
    for (const Step &step : row.steps) {
        call(QLatin1String(step.method), step.args);
        // Signals are taken after each step, so every signal is charged to the step that caused
        // it.
        EXPECT_EQ(takeSignals(), step.signalsAfter) << "step " << n << ": " << step.method;
        ++n;
    }
    EXPECT_EQ(tokenAppNames(), row.enrolledAfter);
}

// Short names keep the rows below readable.
const QString A = QStringLiteral("alice");
const QString B = QStringLiteral("bob");

// The rows show the rules. Work with no pending request ends with an empty id and code 1. Of two
// pending requests, only the last counts, and stale work ends it with code 1. stopEnroll also ends
// a pending verify. A second user on an enrolled token is refused with kSubcode2. After
// releaseDevice, enroll ends with an empty id and code 1, while verify gives no prompt and its
// work ends with the id and code 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, CallOrderTest,
    ::testing::Values(
        OrderRow{"EnrolWorkBeforeEnrol",
                 {},
                 {{"enrollWork", {A, kAlicePassword}, {enrolEnd("", 1)}},
                  {"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd(A, 2), enrolEnd(A, 0)}}},
                 {A}},
        OrderRow{"VerifyWorkBeforeVerify", {A}, {{"verifyWork", {A, kAlicePassword}, {verifyEnd("", 1)}}}, {A}},
        OrderRow{"EnrolWorkTwiceKeepsTheFirstPassword",
                 {},
                 {{"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd(A, 2), enrolEnd(A, 0)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd(A, 1)}},
                  {"enrollWork", {A, "otherpass1"}, {enrolEnd(A, 1)}},
                  {"verifyWork", {A, kAlicePassword}, {verifyEnd(A, 0)}}},
                 {A}},
        OrderRow{"VerifyWorkTwice",
                 {A},
                 {{"verify", {A, 3}, {verifyPrompt(A)}},
                  {"verifyWork", {A, kAlicePassword}, {verifyEnd(A, 0)}},
                  {"verifyWork", {A, kAlicePassword}, {verifyEnd(A, 0)}}},
                 {A}},
        OrderRow{"EnrolWorkAfterStop",
                 {},
                 {{"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"stopEnroll", {}, {enrolEnd(A, 1)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd("", 1)}}},
                 {}},
        OrderRow{"VerifyWorkAfterStop",
                 {A},
                 {{"verify", {A, 3}, {verifyPrompt(A)}},
                  {"verifyStop", {}, {verifyEnd(A, 1)}},
                  {"verifyWork", {A, kAlicePassword}, {verifyEnd("", 1)}}},
                 {A}},
        OrderRow{"InterleavedEnrolmentsEnrolTheLastRequest",
                 {},
                 {{"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"enroll", {B, "f"}, {enrolPrompt(B)}},
                  {"enrollWork", {B, kBobPassword}, {enrolEnd(B, 2), enrolEnd(B, 0)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd(B, 1)}}},
                 {B}},
        // The stale work's failure ends the last request's enrolment too.
        OrderRow{"StaleEnrolWorkEndsTheLastRequest",
                 {},
                 {{"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"enroll", {B, "f"}, {enrolPrompt(B)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd(B, 1)}},
                  {"enrollWork", {B, kBobPassword}, {enrolEnd(B, 1)}}},
                 {}},
        OrderRow{"EnrolWorkAfterAVerifyRequestOfAnother",
                 {},
                 {{"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"verify", {B, 3}, {verifyPrompt(B)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd(B, 1)}}},
                 {}},
        OrderRow{"InterleavedVerificationsAnswerTheLastRequest",
                 {A, B},
                 {{"verify", {A, 3}, {verifyPrompt(A)}},
                  {"verify", {B, 3}, {verifyPrompt(B)}},
                  {"verifyWork", {A, kAlicePassword}, {verifyEnd(B, 1)}},
                  {"verifyWork", {B, kBobPassword}, {verifyEnd(B, 0)}}},
                 {A, B}},
        OrderRow{"StopEnrolDuringVerification",
                 {A},
                 {{"verify", {A, 3}, {verifyPrompt(A)}},
                  {"stopEnroll", {}, {enrolEnd(A, 1)}},
                  {"verifyWork", {A, kAlicePassword}, {verifyEnd("", 1)}}},
                 {A}},
        OrderRow{"VerifyStopDuringEnrolmentDoesNothing",
                 {},
                 {{"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"verifyStop", {}, {}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd(A, 2), enrolEnd(A, 0)}}},
                 {A}},
        OrderRow{"RequestsAfterRelease",
                 {},
                 {{"releaseDevice", {0}, {}},
                  {"enroll", {A, "f"}, {enrolEnd("", 1)}},
                  {"verify", {A, 3}, {}},
                  {"verifyWork", {A, kAlicePassword}, {verifyEnd(A, 1)}},
                  {"releaseDevice", {0}, {}},
                  {"stopEnroll", {}, {}},
                  {"verifyStop", {}, {}}},
                 {}},
        OrderRow{"ResetBetweenTheStages",
                 {},
                 {{"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"resetDevice", {0}, {restEnd(0)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd("", 1)}}},
                 {}},
        OrderRow{"DeletionBetweenTheStages",
                 {A},
                 {{"verify", {A, 3}, {verifyPrompt(A)}},
                  {"deleteFingerByName", {A, ""}, {restEnd(0)}},
                  {"verifyWork", {A, kAlicePassword}, {verifyEnd("", 1)}}},
                 {}},
        OrderRow{"SecondUserOnAnEnrolledToken",
                 {},
                 {{"enroll", {A, "f"}, {enrolPrompt(A)}},
                  {"enrollWork", {A, kAlicePassword}, {enrolEnd(A, 2), enrolEnd(A, 0)}},
                  {"enroll", {B, "f"}, {enrolEnd(B, 1, kSubcode2)}}},
                 {A}},
        OrderRow{"StopEnrolTwice", {}, {{"stopEnroll", {}, {enrolEnd("", 1)}}, {"stopEnroll", {}, {}}}, {}}),
    [](const ::testing::TestParamInfo<OrderRow> &info) { return std::string(info.param.name); });

} // namespace
