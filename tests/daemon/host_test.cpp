// Host side: enrolment records, presence tracking and the prompt language.
#include "daemon_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Parent directories are made first, then an empty file. The ASSERT returns only from this helper.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
}

class RecordsTest : public DaemonTest
{
};

TEST_F(RecordsTest, ListfingersAnswersFromTheMarkerFile)
{
    startDaemon();
    touch(ukeytest::kDataDir + QStringLiteral("alice"));
    // A directory with the user's name also answers "UKey", so existence alone decides the answer,
    // not the kind of entry.
    QDir().mkpath(ukeytest::kDataDir + QStringLiteral("dir-user"));
    EXPECT_EQ(value(QStringLiteral("listfingers"), {QStringLiteral("alice")}).toStringList(),
              QStringList{QStringLiteral("UKey")});
    EXPECT_EQ(value(QStringLiteral("listfingers"), {QStringLiteral("dir-user")}).toStringList(),
              QStringList{QStringLiteral("UKey")});
    EXPECT_EQ(value(QStringLiteral("listfingers"), {QStringLiteral("bob")}).toStringList(), QStringList());
    // Names are case-sensitive: "ALICE" does not find alice's marker.
    EXPECT_EQ(value(QStringLiteral("listfingers"), {QStringLiteral("ALICE")}).toStringList(), QStringList());
    // listfingers answers from the file system alone, so no token trace appears.
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "no token call";
}

// Ids that would name a place other than the user's own marker file. Each
// place exists, so an answer of ("UKey") means the id escaped.
TEST_F(RecordsTest, ListfingersRefusesIdsThatLeaveTheDataDirectory)
{
    startDaemon();
    // "a/b" exists under the data directory and "outside" in its parent, so "a/b" or "../outside"
    // would find a file if such ids were allowed through.
    touch(ukeytest::kDataDir + QStringLiteral("a/b"));
    touch(QStringLiteral("/usr/share/lirn-authentication/modes/ukey-vevovo/outside"));
    const QStringList ids = {QString(),
                             QStringLiteral("."),
                             QStringLiteral(".."),
                             QStringLiteral("a/b"),
                             QStringLiteral("../outside"),
                             QStringLiteral("a/"),
                             QStringLiteral("../../../../../../etc/passwd")};
    for (const QString &id : ids)
        EXPECT_EQ(value(QStringLiteral("listfingers"), {id}).toStringList(), QStringList()) << "id " << id;
}

// The rows give the presence marker and the driver row's status before the daemon starts and the
// values expected after it starts.
struct PresenceRow {
    const char *name;
    bool tokenPresent;
    bool markerBefore;
    int statusBefore;
    bool markerAfter;
    int statusAfter;
};

class PresenceTest : public DaemonTest, public ::testing::WithParamInterface<PresenceRow>
{
};

TEST_P(PresenceTest, StartupMirrorsTokenPresence)
{
    const PresenceRow row = GetParam();
    if (row.tokenPresent)
        createToken(QStringLiteral("tok1"));
    if (row.markerBefore)
        touch(ukeytest::kPresenceMarker);
    // The update sets every row already in the table. The other driver's row is inserted
    // afterwards with the same status, so any change to it can be seen.
    ukeytest::sql(QStringLiteral("update dev_info set status = %1").arg(row.statusBefore));
    ukeytest::sql(QStringLiteral("insert into dev_info values ('input/other', %1)").arg(row.statusBefore));

    startDaemon();
    EXPECT_EQ(QFile::exists(ukeytest::kPresenceMarker), row.markerAfter);
    EXPECT_EQ(ukeytest::sql(QStringLiteral("select status from dev_info where symlink='input/ukeyvevovo'")),
              QString::number(row.statusAfter));
    EXPECT_EQ(ukeytest::sql(QStringLiteral("select status from dev_info where symlink='input/other'")),
              QString::number(row.statusBefore))
        << "another driver's row changed";
}

// A status of 0 or 1 follows token presence: present gives 1, absent gives 0. The marker is made
// or removed to match. Statuses 7 and 2 are left as they are, while the marker still follows
// presence.
INSTANTIATE_TEST_SUITE_P(Rows, PresenceTest,
                         ::testing::Values(PresenceRow{"PresentMarkedRow1", true, true, 1, true, 1},
                                           PresenceRow{"AbsentMarkedRow1", false, true, 1, false, 0},
                                           PresenceRow{"PresentUnmarkedRow0", true, false, 0, true, 1},
                                           PresenceRow{"AbsentUnmarkedRow1", false, false, 1, false, 0},
                                           PresenceRow{"PresentOtherStatus", true, false, 7, true, 7},
                                           PresenceRow{"AbsentOtherStatus", false, false, 2, false, 2}),
                         [](const ::testing::TestParamInfo<PresenceRow> &info) {
                             return std::string(info.param.name);
                         });

class FrameworkDatabaseTest : public DaemonTest
{
};

// With no row carrying the driver's symlink, the table stays exactly as it was, yet the presence
// marker is still made.
TEST_F(FrameworkDatabaseTest, WithoutTheDriversRowNothingChanges)
{
    createToken(QStringLiteral("tok1"));
    ukeytest::sql(QStringLiteral("delete from dev_info; insert into dev_info values ('input/other', 0)"));
    startDaemon();
    EXPECT_EQ(ukeytest::sql(QStringLiteral("select symlink || '=' || status from dev_info")),
              QStringLiteral("input/other=0"));
    EXPECT_TRUE(QFile::exists(ukeytest::kPresenceMarker));
}

// Without the dev_info table, startup adds no schema. sqlite_master still lists only "other", and
// the daemon still counts the one token.
TEST_F(FrameworkDatabaseTest, WithoutTheTableStartupGoesOnAndCreatesNoSchema)
{
    createToken(QStringLiteral("tok1"));
    ukeytest::sql(QStringLiteral("drop table dev_info; create table other(x)"));
    startDaemon();
    EXPECT_EQ(ukeytest::sql(QStringLiteral("select name from sqlite_master")), QStringLiteral("other"));
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
}

// Startup leaves a removed database file absent. The marker and the device count behave as they do
// when the file exists.
TEST_F(FrameworkDatabaseTest, MissingDatabaseIsNotCreated)
{
    createToken(QStringLiteral("tok1"));
    QFile::remove(ukeytest::kTesselDb);
    startDaemon();
    EXPECT_FALSE(QFile::exists(ukeytest::kTesselDb));
    EXPECT_TRUE(QFile::exists(ukeytest::kPresenceMarker));
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
}

struct LocaleRow {
    const char *name;
    // content is nullptr when the locale file is removed before the prompts.
    const char *content; // nullptr: no file
    bool chinese;
};

class PromptLanguageTest : public DaemonTest, public ::testing::WithParamInterface<LocaleRow>
{
};

// The language is read afresh for every prompt.
TEST_P(PromptLanguageTest, LocaleFileChoosesThePrompt)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    call(QStringLiteral("openDevice"), {0});
    const LocaleRow row = GetParam();
    if (row.content)
        ukeytest::writeLocale(row.content);
    else
        ukeytest::removeLocale();
    // A verify and an enroll each ask for a password, so one run checks both prompt texts in one
    // language.
    call(QStringLiteral("verify"), {QStringLiteral("u"), 0});
    call(QStringLiteral("enroll"), {QStringLiteral("u"), QStringLiteral("f")});
    const QStringList expected =
        row.chinese ? QStringList{QString::fromUtf8("verifyRequestPassword(u, 请输入UKey密码)"),
                                  QString::fromUtf8("enrollRequestPassword(u, 请输入UKey密码(长度限制6-20位字符))")}
                    : QStringList{"verifyRequestPassword(u, Please enter the UKey password)",
                                  "enrollRequestPassword(u, Please enter the UKey password(limit 6-20 characters))"};
    EXPECT_EQ(takeSignals(), expected);
}

// The prompt is Chinese when there is no file, an empty file, a zh_CN LANG, en_GB, or an uppercase
// EN_US. It is English for LANG en_US, quoted or not. A LANGUAGE list containing en_US also gives
// English, even behind zh_CN and with LANG in Chinese.
INSTANTIATE_TEST_SUITE_P(Rows, PromptLanguageTest,
                         ::testing::Values(LocaleRow{"NoFile", nullptr, true}, LocaleRow{"EmptyFile", "", true},
                                           LocaleRow{"ChineseLang", "LANG=zh_CN.UTF-8\n", true},
                                           LocaleRow{"EnglishLang", "LANG=en_US.UTF-8\n", false},
                                           LocaleRow{"QuotedEnglish", "LANG=\"en_US.UTF-8\"\n", false},
                                           LocaleRow{"BritishEnglish", "LANG=en_GB.UTF-8\n", true},
                                           LocaleRow{"UpperCase", "LANG=EN_US.UTF-8\n", true},
                                           LocaleRow{"LanguageList", "LANG=zh_CN.UTF-8\nLANGUAGE=zh_CN:en_US\n", false},
                                           LocaleRow{"LanguageOnly", "LANGUAGE=en_US\n", false}),
                         [](const ::testing::TestParamInfo<LocaleRow> &info) { return std::string(info.param.name); });

} // namespace
