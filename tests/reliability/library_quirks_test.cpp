// Vendors' token libraries and their known quirks, each a switch of the
// simulated library: the daemon meets each (the token counted, named,
// enrolled) or refuses it by name, and never crashes. One dialogue runs
// against every quirk: count, name, open, enrol, release, then the token
// unplugged and counted again (an empty list). What the daemon writes of the
// library's layout is the journal line that `ukeyctl doctor` reads.
#include "reliability_fixture.h"

#include "host/journal.h"
#include "skf/loader_lines.h"

#include <QTemporaryDir>

namespace {

using reliability::runSkfsim;

const QString kPassword = QStringLiteral("quirk-pass1");
const QString kLabel = QStringLiteral("UKey Sim");
const QString kLong1(32, QLatin1Char('a'));
const QString kLong2(32, QLatin1Char('b'));
constexpr unsigned kInDataLen = 0x0A000010;     // SAR_INDATALENERR
constexpr unsigned kDeviceRemoved = 0x0A000023; // SAR_DEVICE_REMOVED
constexpr unsigned kNoLibrary = 0x0A00000C;     // SAR_NOTINITIALIZEERR

QString library()
{
    return QStringLiteral("token library ") + ukeytest::kLibraryPath;
}

struct QuirkRow {
    const char *name;
    const char *quirk;      // "" for none: the standard's library
    QStringList tokens;     // created and plugged before the daemon starts
    int count;              // getDeviceCount
    int countUnplugged;     // getDeviceCount once the tokens are unplugged
    QString label;          // getDeviceName
    bool enrolled;          // whether the enrolment of alice is done
    QStringList complaints; // the daemon's lines about the library, exactly
    QString layout;         // the last layout line after kWithLayout; "" for none
    QByteArray trace;       // a piece of standard output ("" for none to look for)
};

void PrintTo(const QuirkRow &row, std::ostream *os)
{
    *os << row.name;
}

QString standardLists(const QString &devInfo)
{
    return QStringLiteral("DEVINFO %1 bytes written, 32-bit ULONG, name lists ended by an empty name, sized with "
                          "the final NUL")
        .arg(devInfo);
}

const QuirkRow kRows[] = {
    {"Standard", "", {"tok1"}, 1, 0, kLabel, true, {}, standardLists("294"), ""},
    {"ExtendedDevInfo414", "extended-devinfo-414", {"tok1"}, 1, 0, kLabel, true, {}, standardLists("414"), ""},
    {"ShortDevInfo286", "short-devinfo-286", {"tok1"}, 1, 0, kLabel, true, {}, standardLists("286"), ""},
    // Natural alignment moves DevAuthAlgId by two bytes: the algorithm read
    // at the standard offset is not one the token knows, and the journal
    // says where it evidently is.
    {"AlignedDevInfo296",
     "aligned-devinfo-296",
     {"tok1"},
     1,
     0,
     kLabel,
     false,
     {library()
      + " lays out DEVINFO with natural alignment: DevAuthAlgId reads 0x04010000 at offset 210 but "
        "SGD_SM4_ECB (0x00000401) at 212; SKF_SetSymmKey failed with 167772163; the driver needs the "
        "library built for the byte-packed record"},
     standardLists("296"),
     ""},
    // Two tokens with 32-byte names do not fit the first 64-byte offer.
    {"ListRefusedWithInDataLen",
     "list-refused-with-indatalen",
     {kLong1, kLong2},
     1,
     0,
     kLabel,
     true,
     {},
     standardLists("294") + ", a short buffer refused with " + QString::number(kInDataLen),
     "\nSKF_EnumDev dwRet=" + QByteArray::number(kInDataLen) + "\n\n\nSKF_EnumDev dwRet=0\n\n"},
    // An empty reader listed first: each name is tried in turn. It stays
    // listed without a token, and the list is what is counted.
    {"StaleFirstName",
     "stale-first-name",
     {"tok1"},
     1,
     1,
     kLabel,
     true,
     {},
     standardLists("294"),
     "SKF_ConnectDev dwRet=" + QByteArray::number(kDeviceRemoved) + "\n\nSKF_ConnectDev dwRet=0\n\n"},
    // Refused at the first call: nothing of the library is trusted.
    {"Ulong64",
     "ulong64",
     {"tok1"},
     0,
     0,
     "",
     false,
     {library()
      + " is built for a 64-bit ULONG (SKF_EnumDev wrote 8 bytes where this system's ULONG has 4): "
        "it is not used until the driver restarts; the token's presence is withdrawn"},
     "",
     "\nSKF_EnumDev dwRet=" + QByteArray::number(kNoLibrary) + "\n\n"},
    {"ListWithoutFinalEmpty",
     "list-without-final-empty",
     {"tok1"},
     1,
     0,
     kLabel,
     true,
     {},
     "DEVINFO 294 bytes written, 32-bit ULONG, name lists without the final empty name, sized without the final "
     "NUL, sized 0 when empty",
     ""},
    {"SizeWithoutLastNul",
     "size-without-last-nul",
     {"tok1"},
     1,
     0,
     kLabel,
     true,
     {},
     "DEVINFO 294 bytes written, 32-bit ULONG, name lists ended by an empty name, sized without the final NUL, "
     "sized 0 when empty",
     ""},
    {"SizeZeroWhenEmpty",
     "size-zero-when-empty",
     {"tok1"},
     1,
     0,
     kLabel,
     true,
     {},
     standardLists("294") + ", sized 0 when empty",
     ""},
};

class LibraryQuirkTest : public DaemonTest, public ::testing::WithParamInterface<QuirkRow>
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        ukeytest::handToTokenLibrary(journalDir.path());
        daemon.setEnv(QStringLiteral("SKFSIM_LOG"), journalPath());
    }

    QString journalPath() const { return journalDir.filePath(QStringLiteral("journal")); }

    // The token calls of the daemon's helpers, one "SKF_X rc=..." a call.
    QStringList tokenCalls() const
    {
        QFile file(journalPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList helpers = daemon.libraryPids();
        QStringList calls;
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (helpers.contains(line.section(QLatin1Char(' '), 0, 0).mid(4)))
                calls << line.section(QLatin1Char(' '), 1, 1);
        }
        return calls;
    }

    // The lines about the library that are not news of its helper.
    QStringList complaints() const
    {
        QStringList lines;
        for (const QString &line : QString::fromLocal8Bit(daemon.err()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String(loader_lines::kComplaint)) && !ukeytest::isLibraryHelperNews(line))
                lines << line;
        return lines;
    }

    // What the last layout line says after "with this layout: ".
    QStringList layouts() const
    {
        QStringList found;
        for (const QString &line : QString::fromLocal8Bit(daemon.err()).split(QLatin1Char('\n'))) {
            const int at = line.indexOf(QLatin1String(loader_lines::kWithLayout));
            if (line.startsWith(library() + QLatin1String(loader_lines::kRunsInProcess)) && at > 0)
                found << line.mid(at + int(strlen(loader_lines::kWithLayout)));
        }
        return found;
    }

    QTemporaryDir journalDir;
};

TEST_P(LibraryQuirkTest, IsMetOrRefusedByName)
{
    const QuirkRow &row = GetParam();
    if (*row.quirk)
        runSkfsim({QStringLiteral("quirk"), QLatin1String(row.quirk), QStringLiteral("on")});
    for (const QString &token : row.tokens)
        createToken(token, {QStringLiteral("--no-event")});
    // A presence an earlier run left: a refused library withdraws it.
    QFile(ukeytest::kPresenceMarker).open(QIODevice::WriteOnly);
    ukeytest::sql(QStringLiteral("update dev_info set status = 1"));
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();

    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), row.count);
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), row.label);
    call(QStringLiteral("openDevice"), {0});
    call(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
    call(QStringLiteral("enrollWork"), {QStringLiteral("alice"), kPassword});
    const QStringList signalsSeen = takeSignals();
    const QString done = QStringLiteral("enrollStatusChanged(alice, 0, )");
    EXPECT_EQ(!signalsSeen.isEmpty() && signalsSeen.last() == done, row.enrolled)
        << signalsSeen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(QFile::exists(ukeytest::kDataDir + QStringLiteral("alice")), row.enrolled);
    call(QStringLiteral("releaseDevice"), {0});
    for (const QString &token : row.tokens)
        runSkfsim({QStringLiteral("unplug"), token, QStringLiteral("--no-event")});
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), row.countUnplugged);

    EXPECT_TRUE(daemon.isRunning()) << daemon.describeExit().toStdString();
    EXPECT_EQ(complaints(), row.complaints) << daemon.err().toStdString();
    const QStringList layout = layouts();
    EXPECT_EQ(layout.isEmpty() ? QString() : layout.last(), row.layout) << daemon.err().toStdString();
    if (!row.trace.isEmpty()) {
        EXPECT_TRUE(daemon.out().contains(row.trace)) << daemon.out().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Quirks, LibraryQuirkTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<QuirkRow> &info) { return std::string(info.param.name); });

// A library built for a 64-bit ULONG gets one call, the one that showed it:
// no helper is started again, the presence is withdrawn, and every later
// call fails at once.
TEST_F(LibraryQuirkTest, LibraryBuiltForA64BitUlongGetsNoFurtherCall)
{
    runSkfsim({QStringLiteral("quirk"), QStringLiteral("ulong64"), QStringLiteral("on")});
    createToken(QStringLiteral("tok1"), {QStringLiteral("--no-event")});
    QFile(ukeytest::kPresenceMarker).open(QIODevice::WriteOnly);
    ukeytest::sql(QStringLiteral("update dev_info set status = 1"));
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    EXPECT_EQ(tokenCalls(), QStringList{QStringLiteral("SKF_EnumDev")});
    // A give-up for the withdrawal, not a bound on how soon it comes.
    EXPECT_TRUE(reliability::waitUntil([] { return !QFileInfo::exists(ukeytest::kPresenceMarker); }, 60000));
    EXPECT_EQ(ukeytest::sql(QStringLiteral("select status from dev_info where symlink='input/ukeyvevovo'")),
              QStringLiteral("0"));

    runSkfsim({QStringLiteral("uevent"), QStringLiteral("add")});
    daemon.takeOut();
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), QString());
    call(QStringLiteral("openDevice"), {0});
    call(QStringLiteral("resetDevice"), {0});
    EXPECT_EQ(tokenCalls(), QStringList{QStringLiteral("SKF_EnumDev")}) << "the library was called again";
    EXPECT_EQ(daemon.libraryPids().size(), 1) << "a helper was started again";
    EXPECT_TRUE(daemon.takeOut().startsWith("\nSKF_EnumDev dwRet=" + QByteArray::number(kNoLibrary) + "\n\n"));
    EXPECT_TRUE(daemon.isRunning());
}

// Another program's application (a certificate authority's) keeps the token
// from being enrolled: the journal names it, and a reset deletes it as well.
TEST_F(LibraryQuirkTest, EnrolmentRefusedForTheTokensApplicationsNamesThem)
{
    createToken(QStringLiteral("tok1"), {QStringLiteral("--no-event")});
    for (const char *app : {"ca-root", "bank key"})
        runSkfsim({QStringLiteral("add-app"), QStringLiteral("tok1"), QLatin1String(app), QStringLiteral("--user-pin"),
                   QStringLiteral("other-pin1"), QStringLiteral("--admin-pin"), QStringLiteral("other-pin1")});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    call(QStringLiteral("openDevice"), {0});
    call(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
    EXPECT_EQ(takeSignals(), QStringList{QStringLiteral("enrollStatusChanged(alice, 1, %1)")
                                             .arg(QString::fromUtf8("{\u201Csubcode\u201D:\u201C2}"))});
    QStringList refusals;
    for (const QString &line : QString::fromLocal8Bit(daemon.err()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String(journal_lines::kEnrolmentRefused)))
            refusals << line;
    EXPECT_EQ(refusals, QStringList{QStringLiteral("enrolment refused: the token already holds applications ca-root, "
                                                   "bank key; it is enrolled only while it holds none, and a reset "
                                                   "deletes them too")});

    call(QStringLiteral("resetDevice"), {0});
    EXPECT_EQ(takeSignals(), QStringList{QStringLiteral("restStatus(, 0, )")});
    const ukeytest::Result shown = ukeytest::skfsim({QStringLiteral("show"), QStringLiteral("tok1")});
    EXPECT_TRUE(shown.out.contains("applications: 0\n")) << shown.out.toStdString();
}

} // namespace
