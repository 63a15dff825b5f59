// The host failing the daemon: the framework database locked, read-only,
// corrupt or a directory; the data directory unwritable, a file, or a link to
// elsewhere; a sync of a record or its directory failing; the locale file something that cannot be read; the shell
// commands of start-up slow. Start-up finishes and the service comes up in
// every case, and nothing is written, deleted or revealed through a link
// that stands in place of the data directory.
#include "reliability_fixture.h"

#include <QProcess>

#include <functional>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using reliability::runSkfsim;

const QString kPassword = QStringLiteral("alicepass1");
const QString kElsewhere = QStringLiteral("/opt/elsewhere");
const QString kDataLink = ukeytest::kDataDir.chopped(1);
const QString kLocale = QStringLiteral("/etc/default/locale");

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void runChecked(const QString &program, const QStringList &args)
{
    const ukeytest::Result r = ukeytest::run(program, args);
    ASSERT_EQ(r.exitCode, 0) << program << " " << args.join(' ') << ": " << r.err;
}

// Removes whatever stands at path, a directory included.
void removeEntry(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// A program on the daemon's PATH in place of a system one; it leaves a file
// NAME.ran beside itself when it runs.
class FakeProgram
{
public:
    FakeProgram(const QString &name, const QByteArray &script) : name(name)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n: >\"$0.ran\"\n" + script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return dir.path(); }
    bool ran() const { return QFile::exists(dir.filePath(name + QStringLiteral(".ran"))); }

private:
    QTemporaryDir dir;
    QString name;
};

// How long a test waits for what must happen (a start-up, a row written once
// the lock went, strace attaching) before it calls it a failure: a give-up
// for the sanitizers on a busy machine, not a promise of speed.
constexpr int kGiveUpMs = 60000;

const QString kFirstTryLocked =
    QStringLiteral("presence not recorded: updating dev_info in %1 failed: database is locked")
        .arg(ukeytest::kTesselDb);
const QString kRecordedAtTry =
    QStringLiteral("presence recorded: dev_info in %1 says 1, at try ").arg(ukeytest::kTesselDb);

class HostFailureTest : public DialogueTest
{
protected:
    void TearDown() override
    {
        DialogueTest::TearDown();
        undoBreakage();
    }

    void undoBreakage()
    {
        while (!undo.empty()) {
            undo.back()();
            undo.pop_back();
        }
    }

    void bindReadOnly(const QString &path)
    {
        runChecked(QStringLiteral("mount"), {"--bind", path, path});
        undo.push_back([path] { ukeytest::run(QStringLiteral("umount"), {path}); });
        runChecked(QStringLiteral("mount"), {"-o", "remount,bind,ro", path});
    }

    // Kills the daemon of the fixture, lets the test break the host, and
    // starts the daemon again, with the presence marker and the framework's
    // row the opposite of what the token asks for. timeoutMs is a give-up for
    // a start-up that never ends (a sanitized daemon on a busy machine takes
    // seconds), not a bound on how fast it starts.
    void restartAfter(const std::function<void()> &breakHost, int timeoutMs = kGiveUpMs)
    {
        daemon.kill();
        QFile::remove(ukeytest::kPresenceMarker);
        ukeytest::sql(QStringLiteral("update dev_info set status = 0"));
        breakHost();
        ASSERT_TRUE(daemon.start(true, timeoutMs)) << daemon.error();
        EXPECT_TRUE(QFile::exists(ukeytest::kPresenceMarker));
        EXPECT_EQ(value("getDeviceCount").toInt(), 1);
        call("openDevice", {0});
        daemon.takeOut();
    }

    QStringList enrolAlice()
    {
        call("openDevice", {0});
        enroll(QStringLiteral("alice"));
        enrollWork(QStringLiteral("alice"), kPassword);
        call("releaseDevice", {0});
        return takeSignals();
    }

    // Nothing in the data directory left without its application.
    void expectBothSidesAgree() { EXPECT_EQ(reliability::markerNames(), tokenAppNames()); }

    std::vector<std::function<void()>> undo;
};

// ---------------------------------------------------------------- database

// The update meets the lock, never waits for it on the event loop, and is
// tried again until the lock goes: the row then matches the token.
TEST_F(HostFailureTest, DatabaseLockedAtStartupIsRecordedOnceTheLockGoes)
{
    reliability::DatabaseWriter writer;
    restartAfter([&] { ASSERT_TRUE(writer.lock()); });
    // Start-up's own try met the lock before the name was taken (restartAfter
    // has seen the service answer while the lock is still held).
    const QStringList failures = reliability::linesStarting(daemon.err(), QStringLiteral("presence not recorded: "));
    ASSERT_EQ(failures.size(), 1) << daemon.err();
    EXPECT_TRUE(failures[0].startsWith(kFirstTryLocked)) << failures[0];
    EXPECT_TRUE(failures[0].endsWith(QStringLiteral("; trying again for up to 120 s"))) << failures[0];
    // Lets a few later tries meet the lock too, on a machine fast enough to
    // make them; fewer tries on a busy one, and the checks hold either way.
    QThread::msleep(1500);
    writer.release();
    // The pause before the next try is up to 8 s by then.
    EXPECT_TRUE(reliability::waitUntil([] { return ukeytest::sql("select status from dev_info") == "1"; }, kGiveUpMs))
        << daemon.err();
    const QStringList recorded = reliability::linesStarting(daemon.err(), QStringLiteral("presence recorded: "));
    ASSERT_EQ(recorded.size(), 1) << daemon.err();
    ASSERT_TRUE(recorded[0].startsWith(kRecordedAtTry)) << recorded[0];
    EXPECT_GE(recorded[0].mid(kRecordedAtTry.size()).toInt(), 2) << "recorded by a try after the failed one";
}

TEST_F(HostFailureTest, DatabaseLockReleasedWhileStartupWaitsLetsTheUpdateThrough)
{
    daemon.kill();
    QFile::remove(ukeytest::kPresenceMarker);
    ukeytest::sql(QStringLiteral("update dev_info set status = 0"));
    reliability::DatabaseWriter writer;
    ASSERT_TRUE(writer.lock());
    ASSERT_TRUE(daemon.start(false)) << daemon.error();
    // Start-up has listed the token and made the marker: the row update is
    // next. The lock goes while that update waits for it, or (the wait is
    // short) while the next try is pending, or just before the update
    // begins; whichever it meets, the update goes through.
    ASSERT_TRUE(reliability::waitUntil(
        [this] { return daemon.out().contains("SKF_EnumDev dwRet=") && reliability::marked(); }, kGiveUpMs))
        << daemon.out() << daemon.err();
    writer.release();
    ASSERT_TRUE(reliability::waitUntil([this] { return client->nameHasOwner(); }, kGiveUpMs)) << daemon.err();
    EXPECT_TRUE(reliability::waitUntil([] { return ukeytest::sql("select status from dev_info") == "1"; }, kGiveUpMs))
        << daemon.err();
}

TEST_F(HostFailureTest, ReadOnlyDatabaseIsLeftAlone)
{
    restartAfter([&] { bindReadOnly(QFileInfo(ukeytest::kTesselDb).path()); });
    undoBreakage();
    EXPECT_EQ(ukeytest::sql("select status from dev_info"), "0");
}

TEST_F(HostFailureTest, CorruptDatabaseIsNeitherRepairedNorReplaced)
{
    const QByteArray garbage(4096, '\x5a');
    restartAfter([&] { writeFile(ukeytest::kTesselDb, garbage); });
    EXPECT_EQ(readFile(ukeytest::kTesselDb), garbage);
    EXPECT_EQ(QDir(QFileInfo(ukeytest::kTesselDb).path()).entryList(QDir::Files), QStringList{"tessel.db"});
}

TEST_F(HostFailureTest, DatabaseThatIsADirectoryIsLeftAlone)
{
    restartAfter([&] {
        QFile::remove(ukeytest::kTesselDb);
        QDir().mkpath(ukeytest::kTesselDb);
    });
    EXPECT_TRUE(QFileInfo(ukeytest::kTesselDb).isDir());
    EXPECT_TRUE(QDir(ukeytest::kTesselDb).isEmpty());
}

// ---------------------------------------------------------- data directory

TEST_F(HostFailureTest, UnwritableDataDirectoryFailsEnrolmentAndLeavesTheTokenEmpty)
{
    restartAfter([&] {
        removeEntry(kDataLink);
        bindReadOnly(QStringLiteral("/usr/share/lirn-authentication"));
    });
    EXPECT_TRUE(daemon.err().contains("mkdir error:")) << daemon.err();
    EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 1, " + kSubcode1 + ")");
    EXPECT_TRUE(tokenAppNames().isEmpty()) << "the application is taken back";
    EXPECT_EQ(value("listfingers", {"alice"}).toStringList(), QStringList());
    undoBreakage();
    EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 0, )") << "the next enrolment makes the directory";
}

// Between the stages a named pipe takes the place of the marker: with no
// reader it would hold the marker write, and the daemon, for good.
TEST_F(HostFailureTest, PipeAtTheMarkerPathFailsTheEnrolmentWithoutBlocking)
{
    enroll(QStringLiteral("alice"));
    ASSERT_EQ(takeSignals(), QStringList{"enrollRequestPassword(alice, " + kEnrollPrompt + ")"});
    const QString marker = ukeytest::kDataDir + QStringLiteral("alice");
    ASSERT_EQ(::mkfifo(QFile::encodeName(marker).constData(), 0644), 0);
    enrollWork(QStringLiteral("alice"), kPassword);
    EXPECT_EQ(takeSignals(), QStringList{"enrollStatusChanged(alice, 1, " + kSubcode1 + ")"});
    EXPECT_TRUE(tokenAppNames().isEmpty()) << "the application is taken back";
    EXPECT_EQ(value("getDeviceCount").toInt(), 1);
}

// Records that cannot be removed are not reported removed; once the host
// lets them go, the same call finishes the work.
struct ReadOnlyRecordsRow {
    const char *name;
    const char *method;
    QVariantList args;
};

void PrintTo(const ReadOnlyRecordsRow &row, std::ostream *os)
{
    *os << row.name;
}

class ReadOnlyRecordsTest : public HostFailureTest, public ::testing::WithParamInterface<ReadOnlyRecordsRow>
{
};

TEST_P(ReadOnlyRecordsTest, DeletionIsReportedFailedUntilTheRecordsCanGo)
{
    const ReadOnlyRecordsRow row = GetParam();
    ASSERT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 0, )");
    bindReadOnly(kDataLink);
    call(QLatin1String(row.method), row.args);
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 1, )"});
    EXPECT_EQ(reliability::markerNames(), QStringList{"alice"});
    undoBreakage();
    call(QLatin1String(row.method), row.args);
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    EXPECT_TRUE(tokenAppNames().isEmpty());
    EXPECT_EQ(reliability::markerNames(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadOnlyRecordsTest,
                         ::testing::Values(ReadOnlyRecordsRow{"Reset", "resetDevice", {0}},
                                           ReadOnlyRecordsRow{"DeleteUser", "deleteFingerByName", {"alice", ""}},
                                           ReadOnlyRecordsRow{"DeleteAll", "deleteAllFeatureByUserId", {"alice"}}),
                         [](const ::testing::TestParamInfo<ReadOnlyRecordsRow> &info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------ failed syncs

// While it lives, every fsync of one path fails with EIO in the running
// daemon, as on a disk that has begun to fail: strace, attached to the
// daemon, turns the call into that error.
class FailingSync
{
public:
    FailingSync(qint64 pid, const QString &path)
    {
        strace.setReadChannel(QProcess::StandardError);
        strace.start(QStringLiteral("strace"), {"-f", "-p", QString::number(pid), "-e", "trace=fsync", "-e",
                                                "inject=fsync:error=EIO", "-P", path});
        while (!attached() && strace.waitForReadyRead(kGiveUpMs))
            said += strace.readAllStandardError();
    }
    ~FailingSync() { detach(); }

    bool attached() const { return said.contains(" attached"); }

    // Lets the daemon go on unharmed; what strace saw, the failed calls
    // marked "(INJECTED)".
    QByteArray detach()
    {
        if (strace.state() != QProcess::NotRunning) {
            strace.terminate();
            strace.waitForFinished(kGiveUpMs);
            said += strace.readAllStandardError();
        }
        return said;
    }

private:
    QProcess strace;
    QByteArray said;
};

const QString kDataParent = QFileInfo(kDataLink).path();

// An enrolment whose record, or a directory that holds it, cannot be made
// durable fails as a whole: no record, no application, so the user is not
// listed and the next enrolment is not refused as already enrolled.
struct EnrolmentSyncRow {
    const char *name;
    QString failing; // the path whose syncs fail
    bool makesDataDirectory;
};

void PrintTo(const EnrolmentSyncRow &row, std::ostream *os)
{
    *os << row.name;
}

class EnrolmentSyncTest : public HostFailureTest, public ::testing::WithParamInterface<EnrolmentSyncRow>
{
};

TEST_P(EnrolmentSyncTest, FailsWithNothingLeftBehind)
{
    const EnrolmentSyncRow row = GetParam();
    if (row.makesDataDirectory)
        removeEntry(kDataLink);
    {
        FailingSync sync(daemon.pid(), row.failing);
        ASSERT_TRUE(sync.attached()) << sync.detach();
        EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 1, " + kSubcode1 + ")");
        EXPECT_TRUE(sync.detach().contains("(INJECTED)")) << "no sync of " << row.failing << " failed";
    }
    EXPECT_EQ(reliability::markerNames(), QStringList());
    EXPECT_EQ(QFileInfo::exists(kDataLink), !row.makesDataDirectory) << "a directory made but not durable stays";
    EXPECT_TRUE(tokenAppNames().isEmpty()) << "the application is taken back";
    EXPECT_EQ(value("listfingers", {"alice"}).toStringList(), QStringList());
    EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 0, )");
    expectBothSidesAgree();
}

INSTANTIATE_TEST_SUITE_P(Rows, EnrolmentSyncTest,
                         ::testing::Values(EnrolmentSyncRow{"Record", ukeytest::kDataDir + "alice", false},
                                           EnrolmentSyncRow{"DataDirectory", kDataLink, false},
                                           EnrolmentSyncRow{"DataDirectorysParent", kDataParent, true}),
                         [](const ::testing::TestParamInfo<EnrolmentSyncRow> &info) {
                             return std::string(info.param.name);
                         });

// A deletion or a reset whose removal cannot be made durable is not reported
// done: the record is gone from the directory, but a power cut could bring
// it back. The same call, once the syncs work, finishes the work.
struct RemovalSyncRow {
    const char *name;
    const char *method;
    QVariantList args;
    QString failing; // the path whose syncs fail
};

void PrintTo(const RemovalSyncRow &row, std::ostream *os)
{
    *os << row.name;
}

class RemovalSyncTest : public HostFailureTest, public ::testing::WithParamInterface<RemovalSyncRow>
{
};

TEST_P(RemovalSyncTest, IsReportedFailedUntilItIsDurable)
{
    const RemovalSyncRow row = GetParam();
    ASSERT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 0, )");
    {
        FailingSync sync(daemon.pid(), row.failing);
        ASSERT_TRUE(sync.attached()) << sync.detach();
        call(QLatin1String(row.method), row.args);
        EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 1, )"});
        EXPECT_TRUE(sync.detach().contains("(INJECTED)")) << "no sync of " << row.failing << " failed";
    }
    EXPECT_TRUE(tokenAppNames().isEmpty());
    EXPECT_EQ(reliability::markerNames(), QStringList());
    call(QLatin1String(row.method), row.args);
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemovalSyncTest,
    ::testing::Values(RemovalSyncRow{"Reset", "resetDevice", {0}, kDataLink},
                      RemovalSyncRow{"ResetRemovingTheDataDirectory", "resetDevice", {0}, kDataParent},
                      RemovalSyncRow{"DeleteUser", "deleteFingerByName", {"alice", ""}, kDataLink},
                      RemovalSyncRow{"DeleteAll", "deleteAllFeatureByUserId", {"alice"}, kDataLink}),
    [](const ::testing::TestParamInfo<RemovalSyncRow> &info) { return std::string(info.param.name); });

TEST_F(HostFailureTest, DataDirectoryReplacedByAFileIsClearedByAReset)
{
    restartAfter([&] {
        removeEntry(kDataLink);
        writeFile(kDataLink, "not a directory");
    });
    EXPECT_TRUE(daemon.err().contains("mkdir error:")) << daemon.err();
    EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 1, " + kSubcode1 + ")");
    EXPECT_TRUE(tokenAppNames().isEmpty());
    call("resetDevice", {0});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 0, )");
    EXPECT_TRUE(QFileInfo(kDataLink).isDir());
}

// The data directory replaced by a link: to a directory elsewhere holding a
// file, or to nothing. Whatever the daemon does, the place the link names
// keeps exactly what it held.
struct DataLinkRow {
    const char *name;
    bool targetExists;
};

void PrintTo(const DataLinkRow &row, std::ostream *os)
{
    *os << row.name;
}

class DataLinkTest : public HostFailureTest, public ::testing::WithParamInterface<DataLinkRow>
{
protected:
    void plantLink()
    {
        removeEntry(kDataLink);
        undo.push_back([] { removeEntry(kElsewhere); });
        if (GetParam().targetExists)
            writeFile(kElsewhere + QStringLiteral("/victim"), "keep me");
        ASSERT_TRUE(QFile::link(kElsewhere, kDataLink));
    }

    void expectElsewhereUntouched()
    {
        if (!GetParam().targetExists) {
            EXPECT_FALSE(QFileInfo::exists(kElsewhere)) << "created through the link";
            return;
        }
        EXPECT_EQ(QDir(kElsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"victim"});
        EXPECT_EQ(readFile(kElsewhere + QStringLiteral("/victim")), "keep me");
    }
};

TEST_P(DataLinkTest, NothingIsWrittenDeletedOrRevealedThroughIt)
{
    restartAfter([&] { plantLink(); });
    expectElsewhereUntouched();

    EXPECT_EQ(value("listfingers", {"victim"}).toStringList(), QStringList()) << "revealed through the link";
    EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 1, " + kSubcode1 + ")");
    EXPECT_TRUE(tokenAppNames().isEmpty()) << "the application is taken back";
    call("deleteFingerByName", {"victim", QString()});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    expectElsewhereUntouched();

    // A reset removes the link itself; enrolment then makes a directory.
    call("resetDevice", {0});
    EXPECT_EQ(takeSignals(), QStringList{"restStatus(, 0, )"});
    expectElsewhereUntouched();
    EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 0, )");
    EXPECT_TRUE(QFileInfo(kDataLink).isDir() && !QFileInfo(kDataLink).isSymLink());
    expectBothSidesAgree();
    expectElsewhereUntouched();
}

INSTANTIATE_TEST_SUITE_P(Rows, DataLinkTest,
                         ::testing::Values(DataLinkRow{"ToADirectory", true}, DataLinkRow{"Dangling", false}),
                         [](const ::testing::TestParamInfo<DataLinkRow> &info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------- locale file

struct LocaleRow {
    const char *name;
    std::function<void()> plant;
};

void PrintTo(const LocaleRow &row, std::ostream *os)
{
    *os << row.name;
}

void bindUnixSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

class LocaleFileTest : public HostFailureTest, public ::testing::WithParamInterface<LocaleRow>
{
};

// A locale file that cannot be read gives the Chinese prompt, at once.
TEST_P(LocaleFileTest, UnreadableLocaleGivesTheChinesePrompt)
{
    removeEntry(kLocale);
    undo.push_back([] { removeEntry(kLocale); });
    GetParam().plant();
    verify(QStringLiteral("alice"));
    EXPECT_EQ(takeSignals(), QStringList{QString::fromUtf8("verifyRequestPassword(alice, 请输入UKey密码)")});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LocaleFileTest,
    ::testing::Values(LocaleRow{"Directory", [] { QDir().mkpath(kLocale); }},
                      LocaleRow{"Fifo", [] { ASSERT_EQ(::mkfifo(QFile::encodeName(kLocale).constData(), 0644), 0); }},
                      LocaleRow{"Socket", [] { bindUnixSocket(kLocale); }},
                      LocaleRow{"DanglingLink", [] { QFile::link(QStringLiteral("/nonexistent/locale"), kLocale); }},
                      LocaleRow{"LinkLoop", [] { QFile::link(kLocale, kLocale); }}),
    [](const ::testing::TestParamInfo<LocaleRow> &info) { return std::string(info.param.name); });

// ----------------------------------------------------------- slow commands

// The shell of start-up answers late, or leaves a child holding its output.
struct SlowCommandRow {
    const char *name;
    const char *program;
    const char *script;
    const char *archLogged; // the architecture start-up ends up with; nullptr: the machine's
    int startMs;            // give-up for start-up: what the command takes, plus kGiveUpMs
};

void PrintTo(const SlowCommandRow &row, std::ostream *os)
{
    *os << row.name;
}

class SlowCommandTest : public HostFailureTest, public ::testing::WithParamInterface<SlowCommandRow>
{
};

TEST_P(SlowCommandTest, StartupFinishesWithTheLibraryLoadedAndThePresenceMirrored)
{
    const SlowCommandRow row = GetParam();
    FakeProgram fake(QLatin1String(row.program), row.script);
    restartAfter([&] { daemon.prependPath(fake.path()); }, row.startMs);
    EXPECT_TRUE(fake.ran());
    EXPECT_TRUE(daemon.out().startsWith("LoadSKF, exePath=" + ukeytest::kLibraryPath.toUtf8() + "\n")) << daemon.out();
    const QByteArray archLogged = row.archLogged ? QByteArray(row.archLogged) : ukeytest::machineArch();
    EXPECT_TRUE(ukeytest::syslogLines()
                    .filter("get arch")
                    .last()
                    .endsWith(QStringLiteral("get arch  : --%1--").arg(QString::fromUtf8(archLogged))));
    EXPECT_EQ(ukeytest::sql("select status from dev_info"), "1");
    EXPECT_EQ(enrolAlice().last(), "enrollStatusChanged(alice, 0, )");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SlowCommandTest,
    ::testing::Values(
        SlowCommandRow{"SlowArch", "arch", "sleep 2\nexec /usr/bin/arch\n", nullptr, 2000 + kGiveUpMs},
        SlowCommandRow{"ArchChildKeepsTheOutputOpen", "arch", "/usr/bin/arch\nsleep 60 &\n", nullptr, kGiveUpMs},
        SlowCommandRow{"SlowTouch", "touch", "sleep 2\nexec /usr/bin/touch \"$@\"\n", nullptr, 2000 + kGiveUpMs}),
    [](const ::testing::TestParamInfo<SlowCommandRow> &info) { return std::string(info.param.name); });

// A probe that never answers is given up after 30 s, with no architecture
// and the default library. Too slow for every build: run it with
// --gtest_also_run_disabled_tests --gtest_filter='DISABLED_Soak/*'.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_Soak, SlowCommandTest,
    ::testing::Values(SlowCommandRow{"ArchNeverAnswers", "arch", "exec sleep 100\n", "", 30000 + kGiveUpMs}),
    [](const ::testing::TestParamInfo<SlowCommandRow> &info) { return std::string(info.param.name); });

} // namespace
