// scripts/sandbox seen from the host: what COMMAND finds inside, what comes back
// out, and that nothing of it is left on the host afterwards.
#include "ukeytest.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

using ukeytest::Result;
using ukeytest::run;

namespace {

// A bound against a sandbox that hangs, not a speed target: under qemu-user
// on a loaded machine a sandbox takes 18 s to start.
constexpr int kSandboxExitsMs = 60000;

// Returns the marker "<unreadable>" rather than an empty array when the file cannot be opened, so
// a missing file differs from an empty one. The process scans rely on this: a /proc entry whose
// process ended mid-scan yields the marker, which never equals a token.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Shell snippet that waits for a line matching an extended regular
// expression in $SANDBOX_SYSLOG, then prints the whole file. It gives up
// after 30 s, within the sandbox's own bound: against a line that never
// comes, not a speed target.
QString awaitSyslog(const QString &pattern)
{
    // The pattern is pasted inside single quotes, so it must not contain a single quote. The loop
    // polls every 10 ms. The file is printed even after the snippet gives up, so the caller's own
    // check of the output reports the failure rather than the snippet.
    return QStringLiteral("giveup=$((SECONDS + 30)); until grep -Eq '%1' \"$SANDBOX_SYSLOG\""
                          " || [ $SECONDS -ge $giveup ]; do sleep 0.01; done; cat \"$SANDBOX_SYSLOG\"")
        .arg(pattern);
}

// The namespace this process is in, as readlink(1) prints it ("net:[4026531840]").
QString namespaceOf(const char *kind)
{
    // The buffer is zeroed and readlink is given one byte less than its size, so the text stays
    // null-terminated, since readlink adds no terminator. On failure the length is -1, the
    // expectation records it, and an empty string comes back.
    char target[64] = {};
    const ssize_t length = readlink(QByteArray("/proc/self/ns/").append(kind).constData(), target, sizeof target - 1);
    EXPECT_GT(length, 0) << kind;
    return QString::fromLatin1(target);
}

// Shell command that asks the system bus for the name given as %1. Callers judge the outcome by
// grepping the printed reply; a refusal is printed on stderr, which is why some callers add 2>&1.
const QString kRequestDaemonName =
    QStringLiteral("dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.RequestName string:%1 uint32:4");

// Shell snippet that waits until the daemon's name has an owner, giving up
// after 30 s, within the sandbox's own bound (against a service that never
// starts).
const QString kAwaitDaemonName =
    QStringLiteral("giveup=$((SECONDS + 30)); until dbus-send --system --print-reply --dest=org.freedesktop.DBus "
                   "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:com.lirn.ukeyvevovodriver "
                   "| grep -q 'boolean true' || [ $SECONDS -ge $giveup ]; do sleep 0.01; done");

// Each test gets a fresh fixture, so each test has its own build directory and SANDBOX_BUILD_DIR
// value.
class SandboxTest : public ::testing::Test
{
protected:
    // Every sandbox of these tests runs against a build directory of its own
    // that holds nothing but a token library with recognisable content.
    void SetUp() override
    {
        // ASSERT in SetUp ends the test before its body runs, so no sandbox is started against a
        // half-built directory.
        ASSERT_TRUE(build_.isValid());
        ASSERT_TRUE(QDir(build_.path()).mkpath("lib") && QDir(build_.path()).mkpath("bin"));
        QFile library(build_.filePath("lib/libskfsim.so"));
        ASSERT_TRUE(library.open(QIODevice::WriteOnly));
        // The content includes the temporary path, so the copy the sandbox installs can be
        // compared byte for byte with this test's library and no other.
        library.write("token library of " + build_.path().toUtf8());
        library.close();
        // The sandbox asks skfsim where the token library goes on this machine.
        ASSERT_TRUE(QFile::copy(SKFSIM_TOOL, build_.filePath("bin/skfsim")));
        // The variable is set in this process, and each sandbox started by run or QProcess
        // inherits it. SetupFailuresExitWith125AndOneLine overwrites it case by case.
        qputenv("SANDBOX_BUILD_DIR", build_.path().toLocal8Bit());
    }

    // Options come before "--", and the script runs as "bash -c" after it. The input is fed to
    // stdin, and each run is bounded by kSandboxExitsMs.
    static Result sandbox(const QString &script, const QStringList &options = {}, const QByteArray &input = {})
    {
        return run(SANDBOX_SCRIPT, options + QStringList{"--", "bash", "-c", script}, input, kSandboxExitsMs);
    }

    QString buildPath() const { return build_.path(); }

private:
    // QTemporaryDir removes the directory when the fixture is destroyed.
    QTemporaryDir build_;
};

// ------------------------------------------------------------ inside

struct InsideCase {
    const char *name;
    // Cases are judged by exit status alone; on failure, stdout and stderr are printed.
    QString script; // exits 0 when the sandbox is right
};

TEST_F(SandboxTest, FixedPathsEnvironmentAndNamespacesAreInPlace)
{
    // The host's namespaces are read here, before any sandbox starts, so the scripts can require a
    // different link inside.
    const QString hostPidNs = namespaceOf("pid");
    const QString hostMountNs = namespaceOf("mnt");
    const QString hostNetNs = namespaceOf("net");
    // Every case runs in a sandbox of its own, so destructive cases such as removing the locale or
    // the token library cannot affect later cases. In "environment", QString::arg leaves "%%"
    // alone, so bash gets ${PATH%%:*}, the first PATH entry. That entry must be the build's bin,
    // where skfsim is found first. "own PID namespace" also requires that this test's own PID is
    // not visible in /proc inside.
    const InsideCase cases[] = {
        {"framework database row",
         "test \"$(sqlite3 /opt/Tessel/db/tessel.db 'SELECT symlink, status FROM dev_info')\" "
         "= 'input/ukeyvevovo|0'"},
        {"framework database columns",
         "test \"$(sqlite3 /opt/Tessel/db/tessel.db 'SELECT name || \":\" || type FROM "
         "pragma_table_info(\"dev_info\")' | tr '\\n' ' ')\" = 'symlink:TEXT status:INTEGER '"},
        {"database directory holds the database only", "test \"$(ls -A /opt/Tessel/db)\" = tessel.db"},
        {"data root empty and writable",
         "test -d /usr/share/lirn-authentication && test -z \"$(ls -A /usr/share/lirn-authentication)\""
         " && mkdir -p /usr/share/lirn-authentication/modes/ukey-vevovo/data"
         " && touch /usr/share/lirn-authentication/modes/ukey-vevovo/data/alice"},
        {"input directory empty and writable",
         "test -d /dev/input && test -z \"$(ls -A /dev/input)\" && touch /dev/input/vevokey3000"},
        {"usual devices", "echo x >/dev/null && head -c 4 /dev/zero | wc -c | grep -qx 4 &&"
                          " head -c 4 /dev/urandom >/dev/null && test -S /dev/log"},
        {"default locale", "printf 'LANG=en_US.UTF-8\\n' | cmp - /etc/default/locale"},
        {"locale removable", "rm /etc/default/locale && ! test -e /etc/default/locale"},
        {"token library is a replaceable copy",
         QString("cmp '%1' \"$SANDBOX_BUILD_DIR/lib/libskfsim.so\" && rm '%1' && ! test -e '%1'")
             .arg(ukeytest::kLibraryPath)},
        {"environment", QString("test \"$SANDBOX\" = 1 && test \"$SANDBOX_BUILD_DIR\" = '%1'"
                                " && test \"$DBUS_SYSTEM_BUS_ADDRESS\" = unix:path=/run/dbus/system_bus_socket"
                                " && test \"${PATH%%:*}\" = '%1/bin'"
                                " && test -d \"$SKFSIM_DIR\" && test -z \"$(ls -A \"$SKFSIM_DIR\")\""
                                " && test \"${LIRN_UKEY_TOKEN_LIBRARY_WRITABLE%%:*}\" = \"$SKFSIM_DIR\""
                                " && test -f \"$SANDBOX_SYSLOG\"")
                            .arg(buildPath())},
        {"own PID namespace", QString("test \"$(readlink /proc/self/ns/pid)\" != '%1'"
                                      " && test \"$(tr '\\0' ' ' </proc/1/cmdline)\" != ''"
                                      " && ! test -e /proc/%2")
                                  .arg(hostPidNs)
                                  .arg(getpid())},
        {"own mount namespace", QString("test \"$(readlink /proc/self/ns/mnt)\" != '%1'").arg(hostMountNs)},
        {"own network namespace", QString("test \"$(readlink /proc/self/ns/net)\" != '%1'").arg(hostNetNs)},
        {"udev's control file, and skfsim sends udev events",
         "test -f /run/udev/control && test \"$SKFSIM_UEVENTS\" = udev"},
    };
    // EXPECT, not ASSERT, keeps the loop going, so one run reports every case that fails.
    for (const InsideCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = sandbox(c.script);
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    }
}

TEST_F(SandboxTest, LocaleOptionSetsTheFileContent)
{
    struct Case {
        QString text;
        QByteArray file;
    };
    // The file always ends with exactly one newline. Text that already ends with one is not given
    // a second, and empty text becomes "\n".
    const Case cases[] = {
        {"LANG=zh_CN.UTF-8", "LANG=zh_CN.UTF-8\n"},
        {"LANG=zh_CN.UTF-8\nLANGUAGE=zh_CN:zh\n", "LANG=zh_CN.UTF-8\nLANGUAGE=zh_CN:zh\n"},
        {"", "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Result result = sandbox("cat /etc/default/locale", {"--locale", c.text});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, c.file);
    }
}

TEST_F(SandboxTest, NoUdevOptionLeavesOutTheControlFile)
{
    // With --no-udev the bus directory is still set up; only udev's control file goes.
    const Result result = sandbox("test -d /run/dbus && ! test -e /run/udev/control", {"--no-udev"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
}

// A listener on udev's netlink group hears what is sent in its own sandbox,
// and nothing that another sandbox sends.
TEST_F(SandboxTest, UdevMessagesStayInTheirSandbox)
{
    // The listener prints "ready" only after binding, so the host knows it is listening before the
    // other sandbox sends. The first wait, 0.5 s, must stay silent. The listener's own send must
    // then be heard within 5 s, which proves the socket would have caught a message.
    const QString listener = QStringLiteral(
        "import select, socket, sys\n"
        "def heard(s, seconds):\n"
        "    return 'heard' if select.select([s], [], [], seconds)[0] else 'silent'\n"
        "s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 15)\n"
        "s.bind((0, 2))\n"
        "print('ready', flush=True)\n"
        "sys.stdin.readline()\n"
        "print(heard(s, 0.5))\n"
        "socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 15).sendto(b'add@/x\\0ACTION=add\\0', (0, 2))\n"
        "print(heard(s, 5))\n");
    const QString sender =
        QStringLiteral("/usr/bin/python3 -c \"import socket; socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 15)"
                       ".sendto(b'add@/x\\0ACTION=add\\0', (0, 2))\"");
    QProcess first;
    first.start(SANDBOX_SCRIPT, {"--", "/usr/bin/python3", "-c", listener});
    // An ASSERT inside the loop ends the test if no line comes within the bound, rather than
    // spinning forever.
    while (!first.canReadLine())
        ASSERT_TRUE(first.waitForReadyRead(kSandboxExitsMs)) << first.readAllStandardError().toStdString();
    ASSERT_EQ(first.readLine(), "ready\n");

    // The second sandbox runs to completion while the first is blocked on stdin, so its message is
    // sent while the listener is bound.
    const Result second = sandbox(sender);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();

    // The newline releases the listener's readline. Closing the channel makes sure it cannot block
    // on stdin again.
    first.write("\n");
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(kSandboxExitsMs));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    // The order matters: silence about the other sandbox first, then its own message.
    EXPECT_EQ(first.readAllStandardOutput(), "silent\nheard\n");
}

TEST_F(SandboxTest, SystemBusAppliesTheDaemonsPolicy)
{
    // setpriv drops to uid and gid 65534 with no supplementary groups, so the request is not made
    // as root.
    const QString asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // A refusal comes back as an error on stderr, hence "2>&1" before grepping for AccessDenied.
    const InsideCase cases[] = {
        {"root owns the daemon's name", kRequestDaemonName.arg("com.lirn.ukeyvevovodriver") + " | grep -q 'uint32 1'"},
        {"root owns no other name", kRequestDaemonName.arg("org.example.Other") + " 2>&1 | grep -q AccessDenied"},
        {"others do not own the daemon's name",
         asNobody + kRequestDaemonName.arg("com.lirn.ukeyvevovodriver") + " 2>&1 | grep -q AccessDenied"},
    };
    for (const InsideCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = sandbox(c.script);
        EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    }
}

TEST_F(SandboxTest, SandboxesRunningTogetherShareNothing)
{
    QProcess first;
    first.start(SANDBOX_SCRIPT, {"--", "bash", "-c",
                                 QString("sqlite3 /opt/Tessel/db/tessel.db 'UPDATE dev_info SET status = 1'"
                                         " && touch /dev/input/vevokey3000 && %1 2>/dev/null & %2; echo ready; read")
                                     .arg(STAND_IN_SERVICE, kAwaitDaemonName)});
    ASSERT_TRUE(first.waitForReadyRead(kSandboxExitsMs)) << first.readAllStandardError().toStdString();
    ASSERT_EQ(first.readLine(), "ready\n");

    // The second sandbox starts its own service and reads its own database. It lists /dev/input,
    // then asks for the name itself and expects the reply that means the name is already held.
    const Result second =
        sandbox(QString("%1 2>/dev/null & %2; sqlite3 /opt/Tessel/db/tessel.db 'SELECT status FROM dev_info';"
                        " ls /dev/input; %3 2>&1 | grep -q 'uint32 3' && echo name taken here")
                    .arg(STAND_IN_SERVICE, kAwaitDaemonName, kRequestDaemonName.arg("com.lirn.ukeyvevovodriver")));
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    // "0" shows the first sandbox's update is not visible. No file name from ls shows vevokey3000
    // is absent. The last line shows the name is held by this sandbox's own service.
    EXPECT_EQ(second.out, "0\nname taken here\n");

    first.write("\n");
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(kSandboxExitsMs));
    EXPECT_EQ(first.exitCode(), 0);
}

// ------------------------------------------------------------ syslog

TEST_F(SandboxTest, SyslogDatagramsBecomeOneLineEach)
{
    // The second word carries a trailing newline. The script waits until "third" is logged, then
    // prints the whole syslog.
    const Result result =
        sandbox(QString(SYSLOG_PROBE) + " probe first 'second\n' third && " + awaitSyslog("probe.*third"));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    QStringList lines = QString::fromUtf8(result.out).split('\n');
    // Three lines, each ending in a newline, split into four parts with an empty last one. Any
    // blank line, such as one from "second\n", would make more parts.
    ASSERT_EQ(lines.size(), 4) << result.out.toStdString(); // no blank line anywhere
    EXPECT_EQ(lines.takeLast(), "");
    // Each line needs the priority prefix, a timestamp whose day is space-padded, the tag with a
    // bracketed PID, and exactly one word.
    const QRegularExpression line(R"(^<11>\w{3} [ \d]\d \d\d:\d\d:\d\d probe\[\d+\]: (first|second|third)$)");
    const char *const words[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch match = line.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1), words[i]);
    }
}

TEST_F(SandboxTest, SyslogGoesToTheLogsDirectoryWhenGiven)
{
    const QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    // The nested directory does not exist yet, so the sandbox must create the parent directories
    // too.
    const QString logsDir = logs.filePath("nested/logs");
    const Result result =
        sandbox(QString("test \"$SANDBOX_SYSLOG\" = '%1/syslog' &&"
                        " logger --socket-errors=off -u /dev/log -t logger-probe -p user.err 'from logger'"
                        " && %2 >/dev/null")
                    .arg(logsDir, awaitSyslog("from logger")),
                {"--logs", logsDir});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The file is read on the host after the sandbox has exited, so the log outlives it.
    const QByteArray kept = readFile(logsDir + "/syslog");
    // Anchoring at both ends, with a single "\n", means the file holds exactly this one line.
    EXPECT_TRUE(QRegularExpression(R"(^<11>\w{3} [ \d]\d \d\d:\d\d:\d\d logger-probe: from logger\n$)")
                    .match(QString::fromUtf8(kept))
                    .hasMatch())
        << kept.toStdString();
}

// ------------------------------------------------------------ exit status

TEST_F(SandboxTest, CommandsExitStatusAndStreamsComeBack)
{
    struct Case {
        QString script;
        int exitCode;
    };
    // By shell convention, a command killed by signal 9 reports 128 + 9 = 137 and an unknown
    // command reports 127. 125 comes back unchanged like any other code.
    const Case cases[] = {
        {"exit 0", 0},     {"exit 1", 1},          {"exit 42", 42},
        {"exit 125", 125}, {"kill -KILL $$", 137}, {"no-such-command-here", 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        EXPECT_EQ(sandbox(c.script).exitCode, c.exitCode);
    }
    // stdin reaches the command and stdout comes back whole. stderr is checked with contains, so
    // other text on it does not fail the test.
    const Result echoed = sandbox("tr a-z A-Z; echo to-stderr >&2", {}, "through stdin\n");
    EXPECT_EQ(echoed.out, "THROUGH STDIN\n");
    EXPECT_TRUE(echoed.err.contains("to-stderr\n"));
}

// A copy of the script that an unprivileged user can read wherever the
// repository lies.
QString scriptForEveryone(const QTemporaryDir &dir)
{
    // The directory gets owner rwx and others r-x, and the copy gets r-x for owner and others.
    // That way uid 65534 can reach, read and run it.
    const QString copy = dir.filePath("sandbox");
    QFile::copy(SANDBOX_SCRIPT, copy);
    QFile::setPermissions(dir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    return copy;
}

// A build directory with a token library and, as bin/skfsim, a shell script.
QByteArray buildWithSkfsim(const QTemporaryDir &dir, const QByteArray &script)
{
    // The tool is executable by its owner only, which is enough because the sandbox runs as root.
    // The path is returned as bytes, ready for SANDBOX_BUILD_DIR.
    QDir(dir.path()).mkpath("lib");
    QDir(dir.path()).mkpath("bin");
    QFile library(dir.filePath("lib/libskfsim.so"));
    library.open(QIODevice::WriteOnly);
    library.write("token library");
    library.close();
    QFile tool(dir.filePath("bin/skfsim"));
    tool.open(QIODevice::WriteOnly);
    tool.write("#!/bin/sh\n" + script + "\n");
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir.path().toLocal8Bit();
}

TEST_F(SandboxTest, SetupFailuresExitWith125AndOneLine)
{
    // emptyBuild holds nothing. noTool gets an empty library but no bin/skfsim, so each case fails
    // at a different check.
    const QTemporaryDir emptyBuild;
    const QTemporaryDir everyone;
    const QTemporaryDir noTool, noPath, noDirectory;
    QDir(noTool.path()).mkpath("lib");
    QFile(noTool.filePath("lib/libskfsim.so")).open(QIODevice::WriteOnly);
    struct Case {
        const char *name;
        QString program;
        QStringList args;
        QByteArray buildDir;
        QByteArray reason;
    };
    // The fixture's complete build directory is used where the failure must come from the
    // arguments or the user, not the build.
    const QByteArray build = buildPath().toLocal8Bit();
    const Case cases[] = {
        {"no separator", SANDBOX_SCRIPT, {"true"}, build, "unexpected argument"},
        {"no command", SANDBOX_SCRIPT, {"--"}, build, "no COMMAND"},
        {"option without value", SANDBOX_SCRIPT, {"--logs"}, build, "--logs needs"},
        {"no token library", SANDBOX_SCRIPT, {"--", "true"}, emptyBuild.path().toLocal8Bit(), "libskfsim.so"},
        {"no build directory", SANDBOX_SCRIPT, {"--", "true"}, build + "/missing", "does not exist"},
        {"no skfsim", SANDBOX_SCRIPT, {"--", "true"}, noTool.path().toLocal8Bit(), "bin/skfsim"},
        {"no library path for the architecture",
         SANDBOX_SCRIPT,
         {"--", "true"},
         buildWithSkfsim(noPath, "echo 'skfsim: no token library path' >&2; exit 1"),
         "no token library path for this machine: skfsim: no token library path"},
        {"library directory missing",
         SANDBOX_SCRIPT,
         {"--", "true"},
         buildWithSkfsim(noDirectory, "echo /nonexistent-lib-dir/libSKFAPI-x.so"),
         "/nonexistent-lib-dir does not exist"},
        {"not root",
         "setpriv",
         {"--reuid=65534", "--regid=65534", "--clear-groups", scriptForEveryone(everyone), "--", "true"},
         build,
         "must run as root"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The variable stays changed after the loop, but SetUp of the next test sets it again.
        qputenv("SANDBOX_BUILD_DIR", c.buildDir);
        const Result result = run(c.program, c.args);
        EXPECT_EQ(result.exitCode, 125);
        EXPECT_TRUE(result.err.startsWith("sandbox: ")) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(c.reason)) << result.err.toStdString();
        // Exactly one newline: each setup failure is reported on a single line, prefixed "sandbox:
        // ".
        EXPECT_EQ(result.err.count('\n'), 1) << result.err.toStdString();
    }
}

// ------------------------------------------------------------ what is left

// A process's command line, arguments joined by blanks. Under qemu-user (as
// under `scripts/test --arch`) the kernel starts the emulator with the
// program's path before the program's own arguments:
// "/usr/libexec/qemu-binfmt/aarch64-binfmt-P /usr/bin/sleep sleep 300".
QString commandLine(const QString &pid)
{
    // cmdline ends in a null byte, so the split leaves an empty last element, and the join adds a
    // trailing blank. "sleep\0" "300\0" becomes "sleep 300 ", which is why the patterns in kInside
    // end in a space. With the emulator in front, mid(2) drops its path and the program path.
    QList<QByteArray> arguments = readFile("/proc/" + pid + "/cmdline").split('\0');
    if (arguments.size() > 2 && arguments.first().endsWith("-binfmt-P"))
        arguments = arguments.mid(2);
    return QString::fromLocal8Bit(arguments.join(' '));
}

// Processes whose environment carries token: everything a sandbox started with
// it inherits it.
QStringList processesCarrying(const QByteArray &token)
{
    QStringList found;
    // Only numeric directories under /proc are processes.
    const auto pids = QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs);
    for (const QString &pid : pids) {
        // Whole environment entries are compared with the token, so only an exact
        // "SANDBOX_TEST_TOKEN=<uuid>" counts.
        if (readFile("/proc/" + pid + "/environ").split('\0').contains(token))
            found << commandLine(pid);
    }
    return found;
}

// What the sandbox runs with "sleep 300 & setsid sleep 301 &" as COMMAND, each
// matched by its command line; a background job may still be starting, so this
// waits for all of them.
const QStringList kInside = {
    "^unshare ",   R"(^\S*bash \S*scripts/sandbox )", "^/usr/bin/python3 ", "^dbus-daemon ", "^bash -c", "^sleep 300 $",
    "^sleep 301 $"};

// A pattern counts only when exactly one process matches it. The scan repeats every 10 ms until
// all match or the deadline passes. The patterns matched in the last round come back in kInside's
// order, so the result can be compared with kInside directly.
QStringList allStartedWithin(const QByteArray &token, int timeoutMs)
{
    QStringList found;
    const QDeadlineTimer giveUp(timeoutMs);
    while (true) {
        const QStringList running = processesCarrying(token);
        found.clear();
        for (const QString &pattern : kInside) {
            if (running.filter(QRegularExpression(pattern)).size() == 1)
                found << pattern;
        }
        if (found.size() == kInside.size() || giveUp.hasExpired())
            break;
        QThread::msleep(10);
    }
    return found;
}

// A last scan after the deadline gives processes that end right at the bound a final chance.
bool noneLeftWithin(const QByteArray &token, int timeoutMs)
{
    const QDeadlineTimer giveUp(timeoutMs);
    while (!giveUp.hasExpired()) {
        if (processesCarrying(token).isEmpty())
            return true;
        QThread::msleep(10);
    }
    return processesCarrying(token).isEmpty();
}

TEST_F(SandboxTest, NoProcessOutlivesTheSandbox)
{
    enum class Ending { CommandEnds, SandboxKilled };
    // Each ending uses a fresh UUID token, so leftovers from the first round cannot be counted in
    // the second.
    for (const Ending ending : {Ending::CommandEnds, Ending::SandboxKilled}) {
        SCOPED_TRACE(ending == Ending::CommandEnds ? "command ends" : "sandbox killed");
        const QByteArray token = "SANDBOX_TEST_TOKEN=" + QUuid::createUuid().toByteArray();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // section splits at the first '='. The name is SANDBOX_TEST_TOKEN and the rest is the
        // UUID.
        env.insert(QString(token).section('=', 0, 0), QString(token).section('=', 1));
        QProcess sandboxed;
        sandboxed.setProcessEnvironment(env);
        // "setsid" puts sleep 301 in a session of its own with its streams detached, so it holds
        // none of the sandbox's pipes. The test still requires it to be gone when the sandbox
        // ends.
        sandboxed.start(SANDBOX_SCRIPT, {"--", "bash", "-c",
                                         "sleep 300 & setsid sleep 301 </dev/null >/dev/null 2>&1 &"
                                         " echo ready; read line"});
        ASSERT_TRUE(sandboxed.waitForReadyRead(kSandboxExitsMs));
        ASSERT_EQ(sandboxed.readLine(), "ready\n");
        // Give-ups for processes that never start or never go, not bounds on
        // how fast they do.
        const QStringList running = allStartedWithin(token, kSandboxExitsMs);
        EXPECT_EQ(running, kInside) << processesCarrying(token).join('\n').toStdString();

        // Ending the read lets bash exit while both sleeps still run. QProcess::kill sends SIGKILL
        // to the sandbox script, which gets no chance to clean up itself.
        if (ending == Ending::CommandEnds) {
            sandboxed.write("\n");
            sandboxed.closeWriteChannel();
        } else {
            sandboxed.kill();
        }
        ASSERT_TRUE(sandboxed.waitForFinished(kSandboxExitsMs));
        EXPECT_TRUE(noneLeftWithin(token, kSandboxExitsMs)) << processesCarrying(token).join('\n').toStdString();
    }
}

// Names, types, sizes, modes, modification times and link targets of
// everything under path, plus the content hash of regular files up to 64 KiB.
QStringList snapshot(const QString &path)
{
    // Each entry becomes one line: path, size, permissions in hex, modification time in ms, and
    // link target (empty for non-links). Regular files of at most 65536 bytes also get a SHA-256
    // of their content.
    QStringList entries;
    const auto describe = [&entries](const QFileInfo &info) {
        QString line = info.filePath() + ' ' + QString::number(info.size()) + ' '
                       + QString::number(int(info.permissions()), 16) + ' '
                       + QString::number(info.lastModified().toMSecsSinceEpoch()) + ' ' + info.symLinkTarget();
        if (info.isFile() && !info.isSymLink() && info.size() <= (1 << 16))
            line += ' ' + QCryptographicHash::hash(readFile(info.filePath()), QCryptographicHash::Sha256).toHex();
        entries << line;
    };
    const QFileInfo root(path);
    // A dangling symlink fails exists() but is still described. A path that is absent is recorded
    // as such, so its later creation shows up.
    if (!root.exists() && !root.isSymLink())
        return {path + " absent"};
    describe(root);
    // Hidden and System include dotfiles, device nodes, sockets and broken links, so nothing under
    // the path escapes the snapshot.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        describe(it.fileInfo());
    }
    // Sorting makes the list independent of iteration order.
    entries.sort();
    return entries;
}

QStringList hostState()
{
    QStringList state;
    for (const QString &path :
         {QStringLiteral("/usr/share/lirn-authentication"), QStringLiteral("/opt/Tessel"), QStringLiteral("/dev/input"),
          QStringLiteral("/etc/default/locale"), QStringLiteral("/etc/default"), ukeytest::kLibraryDir,
          QStringLiteral("/run/dbus"), QStringLiteral("/dev/log")})
        state += snapshot(path);
    // This process's mount table is included, so a mount leaking from a sandbox into the host
    // namespace changes the state.
    state += QString::fromUtf8(readFile("/proc/self/mountinfo")).split('\n');
    return state;
}

TEST_F(SandboxTest, HostPathsAreUntouchedByWhatHappensInside)
{
    const QStringList before = hostState();
    // With "set -e", any step that fails ends the script nonzero, so the comparison below runs
    // only if every write inside succeeded. Each snapshotted place is written to, plus the syslog
    // socket and the bus.
    const Result result = sandbox("set -e\n"
                                  "mkdir -p /usr/share/lirn-authentication/modes/ukey-vevovo/data\n"
                                  "touch /usr/share/lirn-authentication/modes/ukey-vevovo/data/alice\n"
                                  "sqlite3 /opt/Tessel/db/tessel.db 'UPDATE dev_info SET status = 1'\n"
                                  "touch /opt/Tessel/db/extra /dev/input/vevokey3000\n"
                                  "echo LANG=C >/etc/default/locale\n"
                                  "touch /etc/default/extra\n"
                                  + QString("cp /bin/true '%1'\n"
                                            "touch '%2/extra' '%2/libc.so.6'\n")
                                        .arg(ukeytest::kLibraryPath, ukeytest::kLibraryDir)
                                  + "logger --socket-errors=off -u /dev/log -t probe written\n"
                                  + kRequestDaemonName.arg("com.lirn.ukeyvevovodriver") + " >/dev/null\n");
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList after = hostState();
    // Any change to a size, mode, time, hash, link, presence or mount makes the lists differ.
    EXPECT_EQ(before, after);
}

} // namespace
