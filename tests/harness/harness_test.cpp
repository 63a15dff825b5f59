// The harness against a stand-in service that takes the daemon's place on PATH.
#include "ukeytest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <syslog.h>

using namespace ukeytest;

namespace {

// Unlike the harness's own readFile, an unopenable file reads as "<unreadable>", which no file
// written by these tests contains.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates missing parent directories first; the ASSERT_TRUE returns only from this helper, and the
// test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// All entries, hidden and system ones included, without . and .., so an empty list means the
// directory really is empty.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// LOG_USER with LOG_ERR gives priority 8 + 3 = 11, the <11> prefix the syslog test matches;
// LOG_PID adds the [pid] after the ident.
void sendSyslog(const char *ident, const QString &message)
{
    openlog(ident, LOG_CONS | LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", qPrintable(message));
    closelog();
}

class HarnessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetSandbox();
        // useStandIn puts this directory first on a Daemon's PATH, so start() finds the link
        // before the real daemon.
        ASSERT_TRUE(QFile::link(buildDir() + "/bin/ukeytest_standin", standInDir_.filePath(kDaemonProgram)));
    }

    // A Daemon object that starts the stand-in instead of the real daemon.
    void useStandIn(Daemon &daemon) { daemon.prependPath(standInDir_.path()); }

private:
    QTemporaryDir standInDir_;
};

// ------------------------------------------------------------ sandbox state

TEST_F(HarnessTest, ResetRestoresEveryFixedPathFromAnyMess)
{
    // Each step dirties one path that resetSandbox must restore, in a different way.
    const QString skfsimDir = QString::fromLocal8Bit(qgetenv("SKFSIM_DIR"));
    writeFile(skfsimDir + "/tok1/state", "token");
    writeFile(kDataDir + "alice", "");
    writeFile("/opt/Tessel/db/tessel.db-journal", "junk");
    sql("UPDATE dev_info SET status = 1; INSERT INTO dev_info VALUES('input/other', 1);");
    // A regular file where the directory belongs checks that reset copes with the wrong file type,
    // not just wrong contents.
    ASSERT_TRUE(QDir("/dev/input").removeRecursively());
    writeFile("/dev/input", "a file where the directory was");
    writeLocale("LANG=zh_CN.UTF-8\n");
    sendSyslog("ukeytest-mess", "left over");
    installTokenLibrary(libPath("libskfpartial.so"));

    resetSandbox();

    EXPECT_EQ(entriesOf(skfsimDir), QStringList());
    EXPECT_EQ(entriesOf("/usr/share/lirn-authentication"), QStringList());
    EXPECT_TRUE(QFileInfo("/dev/input").isDir());
    EXPECT_EQ(entriesOf("/dev/input"), QStringList());
    // Only the database itself may remain; the stray journal must be gone.
    EXPECT_EQ(entriesOf("/opt/Tessel/db"), QStringList{"tessel.db"});
    // The extra row is gone and the remaining row's status is back to 0.
    EXPECT_EQ(sql("SELECT symlink, status FROM dev_info"), "input/ukeyvevovo|0");
    EXPECT_EQ(readFile("/etc/default/locale"), "LANG=en_US.UTF-8\n");
    EXPECT_EQ(syslogLines(), QStringList());
    EXPECT_EQ(readFile(kLibraryPath), readFile(libPath("libskfsim.so")));
}

TEST_F(HarnessTest, LocaleCanBeRewrittenRemovedAndWrittenAgain)
{
    writeLocale("LANGUAGE=zh_CN:zh\n");
    EXPECT_EQ(readFile("/etc/default/locale"), "LANGUAGE=zh_CN:zh\n");
    removeLocale();
    EXPECT_FALSE(QFileInfo::exists("/etc/default/locale"));
    // A second removal, of a file now missing, must neither fail nor recreate the file.
    removeLocale(); // removing a missing file is no failure
    writeLocale("");
    EXPECT_TRUE(QFileInfo::exists("/etc/default/locale"));
    EXPECT_EQ(readFile("/etc/default/locale"), "");
}

TEST_F(HarnessTest, TokenLibraryCanBeReplacedAndDeleted)
{
    EXPECT_EQ(readFile(kLibraryPath), readFile(libPath("libskfsim.so")));
    installTokenLibrary(libPath("libskfpartial.so"));
    EXPECT_EQ(readFile(kLibraryPath), readFile(libPath("libskfpartial.so")));
    EXPECT_NE(readFile(libPath("libskfpartial.so")), readFile(libPath("libskfsim.so")));
    // An empty path deletes the installed library instead of installing one.
    installTokenLibrary("");
    EXPECT_FALSE(QFileInfo::exists(kLibraryPath));
}

TEST(HarnessOutsideSandbox, RefusesToTouchHostPaths)
{
    // The threadsafe style runs the death test in a fresh execution of the binary, so unsetting
    // SANDBOX and the abort stay in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qunsetenv("SANDBOX");
            resetSandbox();
        },
        "not inside scripts/sandbox");
}

// ------------------------------------------------------------ programs

TEST_F(HarnessTest, RunPassesInputAndCollectsOutputsAndStatus)
{
    // One shell command exercises stdin, stdout, stderr and the exit code together.
    const Result result = run("sh", {"-c", "tr a-z A-Z; echo problem >&2; exit 3"}, "hello\n");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "HELLO\n");
    EXPECT_EQ(result.err, "problem\n");
}

TEST_F(HarnessTest, RunReportsProgramsThatFailToFinish)
{
    struct Case {
        const char *name;
        QString program;
        QStringList args;
        int timeoutMs;
        QByteArray errContains;
    };
    // Each failure kind gives exitCode -1 and names its reason in err.
    const Case cases[] = {
        {"missing program", "no-such-program-anywhere", {}, 2000, "cannot start"},
        {"timeout", "sleep", {"30"}, 200, "killed after 200 ms"},
        {"crash", "sh", {"-c", "kill -SEGV $$"}, 2000, "crashed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = run(c.program, c.args, {}, c.timeoutMs);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_TRUE(result.err.contains(c.errContains)) << result.err.toStdString();
    }
}

TEST_F(HarnessTest, SqlGivesTrimmedRows)
{
    // The row comes back as "0", with its trailing newline trimmed.
    EXPECT_EQ(sql("SELECT status FROM dev_info WHERE symlink = 'input/ukeyvevovo'"), "0");
    sql("UPDATE dev_info SET status = 1");
    EXPECT_EQ(sql("SELECT symlink || '=' || status FROM dev_info"), "input/ukeyvevovo=1");
}

TEST_F(HarnessTest, SyslogLinesHoldEverythingSentBeforeTheCall)
{
    // The day of the month is space-padded, hence [ \d]\d, and the number captured after "message"
    // checks the order.
    const QRegularExpression line(R"(^<11>\w{3} [ \d]\d \d\d:\d\d:\d\d ukeytest-probe\[\d+\]: message (\d+)$)");
    constexpr int kMessages = 40;
    for (int i = 0; i < kMessages; ++i)
        sendSyslog("ukeytest-probe", QStringLiteral("message %1").arg(i));

    // All 40 messages must be present at once, in the order sent.
    const QStringList lines = syslogLines(); // no waiting: the call itself syncs
    ASSERT_EQ(lines.size(), kMessages) << lines.join('\n').toStdString();
    for (int i = 0; i < kMessages; ++i) {
        const QRegularExpressionMatch match = line.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1).toInt(), i);
    }
}

// ------------------------------------------------------------ daemon

TEST_F(HarnessTest, StartedDaemonOwnsTheNameAndItsOutputIsCollected)
{
    Daemon daemon;
    useStandIn(daemon);
    daemon.setEnv("STANDIN_GREETING", "hello from the stand-in");
    // With its defaults, start() waits until the name is owned, so the greeting and the bus
    // ownership checked below are already in place.
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    EXPECT_TRUE(daemon.isRunning());
    EXPECT_GT(daemon.pid(), 0);
    EXPECT_EQ(daemon.out(), "hello from the stand-in\n");
    EXPECT_TRUE(daemon.waitForErr("stand-in: name claimed")) << daemon.err().toStdString();
    // A needle that never appears fails once the 50 ms limit passes, while the process keeps
    // running.
    EXPECT_FALSE(daemon.waitForErr("never written", 50));
    Client client;
    EXPECT_TRUE(client.nameHasOwner());

    daemon.kill(SIGTERM);
    EXPECT_FALSE(daemon.isRunning());
    // Passes without retries because kill() only returns once the bus no longer names the pid as
    // owner.
    EXPECT_FALSE(client.nameHasOwner()); // kill() waits for the bus to drop it
}

TEST_F(HarnessTest, StartFailsWithAReasonWhenTheDaemonDiesOrNeverTakesTheName)
{
    struct Case {
        const char *name;
        const char *variable;
        QString value;
        int timeoutMs;
        QString errorContains;
        bool leftRunning;
    };
    const Case cases[] = {
        {"exits at once", "STANDIN_EXIT_CODE", "3", 10000, "exited with status 3", false},
        {"never claims the name", "STANDIN_NO_NAME", "1", 300, "did not own", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon daemon;
        useStandIn(daemon);
        daemon.setEnv(c.variable, c.value);
        // An early exit is seen through isRunning and reported via describeExit; a missing name
        // runs into the deadline, and that process stays up until the Daemon's destructor kills
        // it.
        EXPECT_FALSE(daemon.start(true, c.timeoutMs));
        EXPECT_TRUE(daemon.error().contains(c.errorContains)) << daemon.error().toStdString();
        EXPECT_EQ(daemon.isRunning(), c.leftRunning);
    }
}

TEST_F(HarnessTest, SecondInstanceRunsBesideTheNameOwner)
{
    Daemon first, second;
    useStandIn(first);
    useStandIn(second);
    ASSERT_TRUE(first.start()) << first.error().toStdString();
    ASSERT_TRUE(second.start(false)) << second.error().toStdString();
    EXPECT_TRUE(second.waitForErr("stand-in: name already taken")) << second.err().toStdString();
    EXPECT_TRUE(second.isRunning());
    EXPECT_TRUE(first.isRunning());
}

TEST_F(HarnessTest, TakeOutGivesOnlyWhatIsNew)
{
    Daemon daemon;
    useStandIn(daemon);
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    Client client;
    client.call("enroll", {"alice", "f"});
    EXPECT_EQ(daemon.takeOut(), "enroll alice\n");
    EXPECT_EQ(daemon.takeOut(), "");
    client.call("enroll", {"bob", "f"});
    EXPECT_EQ(daemon.takeOut(), "enroll bob\n");
    EXPECT_EQ(daemon.out(), "enroll alice\nenroll bob\n");
}

TEST_F(HarnessTest, DaemonsDieWithTheirObjectAndOnReset)
{
    qint64 pid = -1;
    {
        Daemon daemon;
        useStandIn(daemon);
        ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
        pid = daemon.pid();
    }
    // After the destructor the process is already reaped, so kill(pid, 0) finds no such process
    // and errno is ESRCH.
    EXPECT_EQ(::kill(pid_t(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);

    Daemon daemon;
    useStandIn(daemon);
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    // The test expects resetSandbox to stop the processes of live Daemon objects too, and the name
    // to be free once it returns.
    resetSandbox();
    EXPECT_FALSE(daemon.isRunning());
    EXPECT_FALSE(Client().nameHasOwner());
}

// ------------------------------------------------------------ client

TEST_F(HarnessTest, CallRecordsEverySignalEmittedBeforeTheReply)
{
    Daemon daemon;
    useStandIn(daemon);
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    Client client;

    const QDBusMessage reply = client.call("enroll", {"alice", "index"});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QList<Client::Signal> received = client.takeSignals();
    // 52 = one password request, fifty status signals counting 0 to 49, and a final status with
    // code 0 carrying the second argument.
    ASSERT_EQ(received.size(), 52);
    EXPECT_EQ(received.first().name, "enrollRequestPassword");
    EXPECT_EQ(received.first().args, (QVariantList{"alice", "password?"}));
    for (int i = 1; i <= 50; ++i) {
        EXPECT_EQ(received[i].name, "enrollStatusChanged");
        EXPECT_EQ(received[i].args, (QVariantList{"alice", 2, QString::number(i - 1)}));
    }
    EXPECT_EQ(received.last().args, (QVariantList{"alice", 0, "index"}));
    // The previous take emptied the recorder, so taking again right away finds nothing.
    EXPECT_TRUE(client.takeSignals().isEmpty());
}

TEST_F(HarnessTest, CallGivesRepliesAndErrors)
{
    Daemon daemon;
    useStandIn(daemon);
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    Client client;

    const QDBusMessage count = client.call("getDeviceCount");
    ASSERT_EQ(count.type(), QDBusMessage::ReplyMessage) << count.errorMessage().toStdString();
    EXPECT_EQ(count.arguments(), QVariantList{1});
    const QDBusMessage unknown = client.call("noSuchMethod");
    EXPECT_EQ(unknown.type(), QDBusMessage::ErrorMessage);
    // An unknown method is answered with the standard D-Bus UnknownMethod error rather than a
    // reply.
    EXPECT_EQ(unknown.errorName(), "org.freedesktop.DBus.Error.UnknownMethod");
}

TEST_F(HarnessTest, IntrospectShowsTheInterfaceAtThePath)
{
    Client client;
    // Before any daemon runs, the Introspect call returns an error reply, which introspect turns
    // into an empty string.
    EXPECT_EQ(client.introspect(), ""); // nobody serves the path yet
    Daemon daemon;
    useStandIn(daemon);
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();

    const QString xml = client.introspect();
    EXPECT_TRUE(xml.contains(R"(<interface name="com.lirn.UkeyvevovoIndentifyDriver">)")) << xml.toStdString();
    EXPECT_TRUE(xml.contains(R"(<arg name="req_id" type="s" direction="out"/>)")) << xml.toStdString();
    EXPECT_TRUE(xml.contains(R"(<method name="getDeviceCount">)")) << xml.toStdString();
}

} // namespace
