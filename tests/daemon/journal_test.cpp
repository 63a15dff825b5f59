// What the daemon tells the administrator on standard error when the host
// or the token library keeps it from doing its work, and how it serves then.
#include "daemon_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace {

// Compared verbatim as the third field of the enrollStatusChanged signal that an unusable library
// leaves; the text is taken as the daemon writes it.
const QString kSubcode1 = QString::fromUtf8("{\u201Csubcode\u201D:\u201C1}");
const QString kModesDir = QStringLiteral("/usr/share/lirn-authentication/modes");
// NoShell bind-mounts /dev/null over this path, so the shell cannot be started for the presence
// marker commands.
const QString kBash = QStringLiteral("/usr/bin/bash");

// The lines of standard error that speak to the administrator.
QStringList adminLines(const QByteArray &err)
{
    // Each prefix is distinct, so a line is added at most once; helper news lines are dropped even
    // under a matching prefix, and the order of standard error is kept.
    QStringList lines;
    for (const QByteArray &line : err.split('\n'))
        for (const char *start : {"token library ", "presence ", "data directory "})
            if (line.startsWith(start) && !ukeytest::isLibraryHelperNews(QString::fromLocal8Bit(line)))
                lines << QString::fromLocal8Bit(line);
    return lines;
}

// An ASSERT here leaves only this helper, not the test, so callers check HasFatalFailure; the
// count that write returns is not checked.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
    file.write(content);
}

// A non-zero exit fails the test with the command line and its standard error, but the ASSERT
// returns only from this helper.
void run(const QString &program, const QStringList &args)
{
    const ukeytest::Result r = ukeytest::run(program, args);
    ASSERT_EQ(r.exitCode, 0) << program << " " << args.join(' ') << ": " << r.err;
}

// A line expected on standard error: the whole line, or, where the text ends
// in a reason of the system's own (the dynamic loader's, SQLite's, Qt's), its
// beginning and a part of that reason.
struct Line {
    // Compared to the whole line when reasonPart is empty, otherwise to its beginning.
    QString start;
    QString reasonPart; // empty: the line is exactly start

    bool matches(const QString &line) const
    {
        if (reasonPart.isEmpty())
            return line == start;
        // The reason is sought only after start, so text inside start cannot satisfy it; e.g.
        // start "presence not recorded: updating dev_info in DB failed: " and part "no such table:
        // dev_info".
        return line.startsWith(start) && line.mid(start.size()).contains(reasonPart);
    }
};

class JournalTest : public DaemonTest
{
public:
    // The daemon is torn down before the host is restored.
    void TearDown() override
    {
        DaemonTest::TearDown();
        // Undo steps run last-registered first, so mounts stacked on one path come off innermost
        // first.
        while (!undo.empty()) {
            undo.back()();
            undo.pop_back();
        }
    }

    // Mounts what over path until the test ends.
    void mountOver(const QStringList &options, const QString &what, const QString &path)
    {
        // The undo is registered even if the mount failed; the umount's result is ignored.
        run(QStringLiteral("mount"), options + QStringList{what, path});
        undo.push_back([path] { ukeytest::run(QStringLiteral("umount"), {path}); });
    }

    void bindReadOnly(const QString &path)
    {
        // A bind mount cannot be made read-only in the call that creates it, so it is remounted;
        // the one undo from mountOver unmounts both steps.
        mountOver({QStringLiteral("--bind")}, path, path);
        run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), path});
    }

    // The daemon runs as root without capabilities but those its unit
    // leaves it (CAP_SETUID and CAP_SETGID, to give its helper the helper's
    // user, and CAP_KILL): it may write only what root owns.
    void startWithoutCapabilities()
    {
        // The wrapper carries the daemon program's name and its directory is put first on the
        // PATH, so starting the daemon runs the wrapper, which execs the real binary with its
        // capabilities cut down.
        const QString wrapper = wrapperDir.filePath(ukeytest::kDaemonProgram);
        writeFile(wrapper, "#!/bin/sh\nexec setpriv --inh-caps=-all --bounding-set=-all,+setuid,+setgid,+kill "
                               + ukeytest::buildDir().toUtf8() + "/bin/" + ukeytest::kDaemonProgram.toUtf8() + "\n");
        // Owner read and execute only; the test runs as root, so the daemon's start can still run
        // it.
        QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::ExeOwner);
        daemon.prependPath(wrapperDir.path());
    }

    // Host changes a row makes, undone in TearDown.
    std::vector<std::function<void()>> undo;
    QTemporaryDir wrapperDir;
};

// One row per fault planted before start-up.
struct FaultRow {
    const char *name;
    bool token; // a token is plugged in
    // May use JournalTest's helpers, whose mounts are undone at TearDown, or GTEST_SKIP, which
    // only leaves the lambda.
    std::function<void(JournalTest &)> plant;
    std::vector<Line> lines; // on standard error, in this order, and no others
    int deviceCount;         // what the daemon then reports
};

void PrintTo(const FaultRow &row, std::ostream *os)
{
    *os << row.name;
}

class JournalLineTest : public JournalTest, public ::testing::WithParamInterface<FaultRow>
{
};

// Each fault planted before start-up leaves its one line, and the daemon
// serves all the same.
TEST_P(JournalLineTest, FaultAtStartupIsNamedOnStandardError)
{
    // A row without a token checks the daemon's start-up on an empty host.
    const FaultRow &row = GetParam();
    if (row.token)
        createToken(QStringLiteral("tok1"));
    row.plant(*this);
    // ASSERTs and GTEST_SKIP inside plant return only from the lambda, so the test stops here
    // before starting the daemon.
    if (HasFatalFailure() || IsSkipped())
        return;
    startDaemon();

    const QStringList lines = adminLines(daemon.err());
    // Checked first and fatally, so lines.at below stays in range.
    ASSERT_EQ(lines.size(), int(row.lines.size())) << daemon.err();
    for (size_t i = 0; i < row.lines.size(); ++i)
        EXPECT_TRUE(row.lines[i].matches(lines.at(int(i))))
            << "line " << i << ": " << lines.at(int(i)) << "\nexpected: " << row.lines[i].start << " ... "
            << row.lines[i].reasonPart;
    // Each fault still leaves the daemon answering on the bus.
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), row.deviceCount);
}

const QString kLibrary = ukeytest::kLibraryPath;
const QString kDb = ukeytest::kTesselDb;
const QString kNotRecorded = QStringLiteral("presence not recorded: ");
// Gives "presence not recorded: updating dev_info in <db> failed: ", the start of each row whose
// SQLite reason follows.
const QString kUpdateFailed =
    kNotRecorded + QStringLiteral("updating dev_info in ") + kDb + QStringLiteral(" failed: ");

INSTANTIATE_TEST_SUITE_P(
    Faults, JournalLineTest,
    ::testing::Values(
        FaultRow{"Healthy", true, [](JournalTest &) {}, {}, 1},
        FaultRow{"LibraryMissing",
                 true,
                 [](JournalTest &) { ukeytest::installTokenLibrary(QString()); },
                 {{"token library " + kLibrary + " cannot be loaded: its helper reports: " + kLibrary + ": ",
                   "cannot open shared object file: No such file or directory"}},
                 0},
        FaultRow{"LibraryNotAnElfFile",
                 true,
                 [](JournalTest &) { writeFile(kLibrary, QByteArray(4096, '#')); },
                 {{"token library " + kLibrary + " cannot be loaded: its helper reports: " + kLibrary + ": ",
                   "invalid ELF header"}},
                 0},
        FaultRow{"LibraryLackingACalledEntryPoint",
                 true,
                 [](JournalTest &) {
                     // This library makes two lines: the missing name, then that the driver calls
                     // it and so will not use the library; the device count is 0.
                     ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfnodevauth.so")));
                 },
                 {{"token library " + kLibrary + " lacks entry points: its helper reports: SKF_DevAuth", {}},
                  {"token library " + kLibrary + " is not used: the driver calls SKF_DevAuth, which it lacks", {}}},
                 0},
        FaultRow{
            "LibraryLackingOnlyAnUncalledEntryPoint",
            true,
            [](JournalTest &) { ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfgap.so"))); },
            {{"token library " + kLibrary + " lacks entry points: its helper reports: SKF_GenerateAgreementDataWithECC",
              {}}},
            1},
        FaultRow{"DatabaseMissing",
                 true,
                 [](JournalTest &) { QFile::remove(kDb); },
                 {{kNotRecorded + kDb + " does not exist", {}}},
                 1},
        FaultRow{"DatabaseDirectoryMissing",
                 true,
                 [](JournalTest &) { QDir(QFileInfo(kDb).path()).removeRecursively(); },
                 {{kNotRecorded + kDb + " does not exist", {}}},
                 1},
        FaultRow{"DatabaseIsADirectory",
                 true,
                 [](JournalTest &) {
                     // The file is removed first, since mkpath does not replace a file with a
                     // directory.
                     QFile::remove(kDb);
                     QDir().mkpath(kDb);
                 },
                 {{kNotRecorded + "cannot open " + kDb + ": ", "unable to open database file"}},
                 1},
        FaultRow{"DatabaseWithoutTheTable",
                 true,
                 [](JournalTest &) { ukeytest::sql(QStringLiteral("drop table dev_info")); },
                 {{kUpdateFailed, "no such table: dev_info"}},
                 1},
        FaultRow{"DatabaseReadOnly",
                 true,
                 [](JournalTest &t) { t.bindReadOnly(QFileInfo(kDb).path()); },
                 {{kUpdateFailed, "attempt to write a readonly database"}},
                 1},
        FaultRow{"DatabaseNotOwnedByRoot",
                 true,
                 [](JournalTest &t) {
                     // With the capabilities dropped, root's write to a file it does not own is
                     // left to the file's mode, and SQLite reports the database as read-only.
                     run(QStringLiteral("chown"), {QStringLiteral("nobody"), kDb});
                     t.startWithoutCapabilities();
                 },
                 {{kUpdateFailed, "attempt to write a readonly database"}},
                 1},
        FaultRow{"NoDevInput",
                 true,
                 [](JournalTest &) { QDir().rmdir(QStringLiteral("/dev/input")); },
                 {{"presence marker: \"touch /dev/input/vevokey3000\" failed with exit status 1", {}}},
                 1},
        FaultRow{"MarkerThatCannotBeRemoved",
                 false,
                 [](JournalTest &) { QDir().mkpath(ukeytest::kPresenceMarker + QStringLiteral("/keep")); },
                 {{"presence marker: \"rm /dev/input/vevokey3000\" failed with exit status 1", {}}},
                 0},
        FaultRow{"NoShell",
                 true,
                 [](JournalTest &t) {
                     // Without a shell `arch` does not run: the daemon takes the default
                     // library, which is the sandbox's only on x86_64.
                     if (QString::fromUtf8(libraryPathForArch("")) != ukeytest::kLibraryPath)
                         GTEST_SKIP() << "the default library is not this machine's";
                     // The mount is undone at TearDown.
                     t.mountOver({QStringLiteral("--bind")}, QStringLiteral("/dev/null"), kBash);
                 },
                 {{"presence marker: \"touch /dev/input/vevokey3000\" did not run: ", "denied"}},
                 1},
        FaultRow{"DataDirectoryNotCreatable",
                 true,
                 [](JournalTest &) { writeFile(kModesDir, "a file"); },
                 {{"data directory " + ukeytest::kDataDir + " cannot be created", {}}},
                 1}),
    [](const ::testing::TestParamInfo<FaultRow> &info) { return std::string(info.param.name); });

// One way of installing a library the driver refuses.
struct UnusableLibraryRow {
    const char *name;
    std::function<void()> install;
    // Decides whether a handle line follows on standard output and whether the dlopen failure
    // reaches syslog.
    bool opens; // the dynamic loader opens it
};

void PrintTo(const UnusableLibraryRow &row, std::ostream *os)
{
    *os << row.name;
}

class UnusableLibraryTest : public JournalTest, public ::testing::WithParamInterface<UnusableLibraryRow>
{
};

// A library the driver cannot use is as good as none: the token counts as
// absent on the host and in every answer, and no call reaches the library.
TEST_P(UnusableLibraryTest, TokenIsTreatedAsAbsent)
{
    // The marker and status 1 are planted so the daemon must be seen clearing them.
    const UnusableLibraryRow &row = GetParam();
    createToken(QStringLiteral("tok1"));
    // The QFile is a temporary, so the empty file is closed at once.
    QFile(ukeytest::kPresenceMarker).open(QIODevice::WriteOnly);
    ukeytest::sql(QStringLiteral("update dev_info set status = 1"));
    row.install();
    ASSERT_TRUE(daemon.start()) << daemon.error();

    // Split keeps the empty piece after the final newline, so "LoadSKF" plus a handle line gives 3
    // pieces and "LoadSKF" alone gives 2.
    const QList<QByteArray> out = daemon.takeOut().split('\n');
    EXPECT_EQ(out.value(0), "LoadSKF, exePath=" + kLibrary.toUtf8());
    EXPECT_EQ(out.size(), row.opens ? 3 : 2) << "the handle line when it opened, and no trace line";
    // The syslog text is matched exactly as written; it is present only when the loader failed to
    // open the library.
    EXPECT_EQ(ukeytest::syslogLines().join('\n').contains(QStringLiteral("dlopen   so  faild")), !row.opens);
    EXPECT_FALSE(QFile::exists(ukeytest::kPresenceMarker));
    EXPECT_EQ(ukeytest::sql(QStringLiteral("select status from dev_info")), QStringLiteral("0"));

    // Every call answers as if no token were plugged in.
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0);
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), QString());
    call(QStringLiteral("openDevice"), {0});
    call(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
    call(QStringLiteral("verify"), {QStringLiteral("alice"), 0});
    call(QStringLiteral("resetDevice"), {0});
    // Of the four calls, only enroll emits a signal: status 1 with the subcode text.
    EXPECT_EQ(takeSignals(), QStringList{QStringLiteral("enrollStatusChanged(, 1, ") + kSubcode1 + ")"});
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "no token call is traced when none was made";
    // The simulated token holds no trace of alice, so enroll never reached it.
    const ukeytest::Result shown = ukeytest::skfsim({QStringLiteral("show"), QStringLiteral("tok1"), "--json"});
    EXPECT_FALSE(shown.out.contains("alice")) << shown.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnusableLibraryTest,
    ::testing::Values(UnusableLibraryRow{"NotAnElfFile", [] { writeFile(kLibrary, QByteArray(4096, '#')); }, false},
                      UnusableLibraryRow{"LackingDevAuth",
                                         [] {
                                             ukeytest::installTokenLibrary(
                                                 ukeytest::libPath(QStringLiteral("libskfnodevauth.so")));
                                         },
                                         true}),
    [](const ::testing::TestParamInfo<UnusableLibraryRow> &info) { return std::string(info.param.name); });

// Before, the loader stopped at the first missing name and left every entry
// point after it unset: here enrolment would work and the reset, which needs
// SKF_DeleteApplication, would fail with the token reported present.
TEST_F(JournalTest, LibraryLackingOnlyAnUncalledEntryPointServesEveryDialogue)
{
    // libskfgap lacks only an entry point the driver does not call, so the daemon takes it into
    // use.
    createToken(QStringLiteral("tok1"));
    ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfgap.so")));
    startDaemon();
    // Presence is recorded on the host: the marker exists and dev_info's status is 1.
    EXPECT_TRUE(QFile::exists(ukeytest::kPresenceMarker));
    EXPECT_EQ(ukeytest::sql(QStringLiteral("select status from dev_info")), QStringLiteral("1"));
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), QStringLiteral("UKey Sim"));

    const QString password = QStringLiteral("alicepass1");
    call(QStringLiteral("openDevice"), {0});
    call(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
    call(QStringLiteral("enrollWork"), {QStringLiteral("alice"), password});
    call(QStringLiteral("verify"), {QStringLiteral("alice"), 0});
    call(QStringLiteral("verifyWork"), {QStringLiteral("alice"), password});
    call(QStringLiteral("resetDevice"), {0});
    // The three checks cover enrolment, verification and the reset, which comes last.
    const QStringList signalLines = takeSignals();
    EXPECT_TRUE(signalLines.contains(QStringLiteral("enrollStatusChanged(alice, 0, )"))) << signalLines.join('\n');
    EXPECT_TRUE(signalLines.contains(QStringLiteral("verifyStatusChanged(alice, 0, )"))) << signalLines.join('\n');
    EXPECT_EQ(signalLines.last(), QStringLiteral("restStatus(, 0, )")) << signalLines.join('\n');
    const ukeytest::Result shown = ukeytest::skfsim({QStringLiteral("show"), QStringLiteral("tok1"), "--json"});
    // The reset needs SKF_DeleteApplication; alice gone from the token shows the entry points
    // loaded after the missing one are set.
    EXPECT_FALSE(shown.out.contains("alice")) << "the reset deleted the application: " << shown.out;
    // The password passed through enrolWork and verifyWork must not appear in standard error.
    EXPECT_FALSE(daemon.err().contains(password.toUtf8()));
}

} // namespace
