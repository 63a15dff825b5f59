// The daemon starts, loads the token library, claims its name and serves the
// whole interface.
#include "daemon_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>

namespace {

// How long a test waits for a line the daemon must write before it calls it
// a failure: a give-up for a daemon under the sanitizers on a busy machine
// (start-up includes the token library's process), not a promise of speed.
constexpr int kGiveUpMs = 60000;

// Members of the driver interface as "kind name(direction type name, …)".
QStringList interfaceMembers(const QString &xml)
{
    // The reader walks every token of the XML. Arguments are gathered only while inside the
    // interface with the driver's name.
    QStringList members;
    QXmlStreamReader reader(xml);
    bool inInterface = false;
    QString current;
    QStringList args;
    while (!reader.atEnd()) {
        reader.readNext();
        const QString tag = reader.name().toString();
        const QXmlStreamAttributes attrs = reader.attributes();
        // Attributes and names are read for every token. Only start and end elements named
        // "interface" change the flag.
        if (reader.isStartElement() && tag == QLatin1String("interface"))
            inInterface = attrs.value(QLatin1String("name")) == QLatin1String("com.lirn.UkeyvevovoIndentifyDriver");
        else if (reader.isEndElement() && tag == QLatin1String("interface"))
            inInterface = false;
        if (!inInterface)
            continue;
        // A method or signal start begins a new member and clears the arguments of the previous
        // one.
        if (reader.isStartElement() && (tag == QLatin1String("method") || tag == QLatin1String("signal"))) {
            current = tag + QLatin1Char(' ') + attrs.value(QLatin1String("name")).toString();
            args.clear();
        } else if (reader.isStartElement() && tag == QLatin1String("arg")) {
            QString direction = attrs.value(QLatin1String("direction")).toString();
            // When an argument has no direction, it is taken as "out" for a signal and "in" for a
            // method, the D-Bus introspection default.
            if (direction.isEmpty())
                direction = current.startsWith(QLatin1String("signal")) ? QStringLiteral("out") : QStringLiteral("in");
            // trimmed drops the trailing space of an unnamed argument, so "out s " becomes "out
            // s", as in getDeviceName's entry.
            args << (direction + QLatin1Char(' ') + attrs.value(QLatin1String("type")).toString() + QLatin1Char(' ')
                     + attrs.value(QLatin1String("name")).toString())
                        .trimmed();
        } else if (reader.isEndElement() && (tag == QLatin1String("method") || tag == QLatin1String("signal"))) {
            // A member is emitted at its end element. A member with no arguments comes out as, for
            // example, "method stopEnroll()".
            members << current + QLatin1Char('(') + args.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
    }
    return members;
}

// The expected members, compared as an ordered list. Both the set and the order must match what
// the introspection data yields.
const QStringList kInterface = {
    "signal enrollRequestPassword(out s req_id, out s msg)",
    "signal enrollStatusChanged(out s id, out i code, out s msg)",
    "signal verifyRequestPassword(out s req_id, out s msg)",
    "signal verifyStatusChanged(out s id, out i code, out s msg)",
    "signal DataExportStatus(out s id, out i code, out s msg)",
    "signal DataImportStatus(out s id, out i code, out s msg)",
    "signal restStatus(out s id, out i code, out s msg)",
    "method getDeviceName(out s)",
    "method getDeviceCount(out i)",
    "method setStorageType(in i type)",
    "method openDevice(in i i)",
    "method releaseDevice(in i i)",
    "method resetDevice(in i i)",
    "method enroll(in s userId, in s fingerName)",
    "method enrollWork(in s req_id, in s password)",
    "method stopEnroll()",
    "method verify(in s userId, in i tryCount)",
    "method verifyWork(in s req_id, in s password)",
    "method verifyStop()",
    "method deleteFingerByName(in s userId, in s fingerName)",
    "method deleteAllFeatureByUserId(in s userId)",
    "method listfingers(out as, in s userId)",
    "method renamefingerName(in s userId, in s fingerName, in s newName)",
    "method exportAllDataFromDevice(in s path)",
    "method exportDataStop()",
    "method importAllDataToDevice()",
    "method importDataStop()",
};

// Splitting the text into lines lets a test require an exact whole line instead of any substring.
QStringList lines(const QByteArray &text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'));
}

// A stand-in for `arch` that prints exactly the given bytes.
class FakeArch
{
public:
    // The output is written to its own file, and the script only cats it. This keeps any bytes,
    // including carriage returns or nothing at all, exactly as given.
    explicit FakeArch(const QByteArray &output)
    {
        QFile data(dir.filePath(QStringLiteral("arch.out")));
        data.open(QIODevice::WriteOnly);
        data.write(output);
        data.close();
        QFile script(dir.filePath(QStringLiteral("arch")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\ncat '" + data.fileName().toUtf8() + "'\n");
        script.close();
        // The script must be executable by the owner, or running it from PATH would fail.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return dir.path(); }

private:
    // The directory, and with it the script, lives only as long as this object.
    QTemporaryDir dir;
};

class SpineTest : public DaemonTest
{
};

TEST_F(SpineTest, IntrospectionShowsExactlyTheDriverInterface)
{
    startDaemon();
    // Equality with kInterface means no member is missing and none is extra.
    EXPECT_EQ(interfaceMembers(client->introspect()), kInterface);
}

TEST_F(SpineTest, PrivatePresenceSlotIsNotOnTheBus)
{
    startDaemon();
    const QDBusMessage reply = client->call(QStringLiteral("onListenDevAction"));
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    // Asking again after the error shows the daemon still answers once an unknown method has been
    // called.
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0) << "still serving";
}

TEST_F(SpineTest, StartupMessageHasTwoBlanksAtEachJoin)
{
    startDaemon();
    ASSERT_TRUE(daemon.waitForErr("ok!", kGiveUpMs));
    // The whole line must match, including the two blanks on each side of the service name.
    EXPECT_TRUE(lines(daemon.err()).contains(QStringLiteral("dbus service  com.lirn.ukeyvevovodriver  ok!")))
        << daemon.err();
}

TEST_F(SpineTest, SecondInstanceRunsStartupThenStaysAliveWithoutTheName)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    // Device status and the presence marker are reset first, so finding them restored afterwards
    // can only be the second instance's doing.
    ukeytest::sql(QStringLiteral("update dev_info set status = 0"));
    QFile::remove(ukeytest::kPresenceMarker);

    ukeytest::Daemon second;
    ASSERT_TRUE(second.start(false)) << second.error();
    // The second instance cannot claim the name, says so on stderr and is expected to keep
    // running.
    ASSERT_TRUE(second.waitForErr("dbus service already registered!", kGiveUpMs)) << second.err();
    EXPECT_TRUE(second.isRunning());
    // Its start-up enumerated devices just as the first instance did.
    EXPECT_TRUE(second.out().contains("\nSKF_EnumDev dwRet=0\n\n")) << second.out();
    // Its start-up synchronised the presence once more.
    EXPECT_TRUE(QFile::exists(ukeytest::kPresenceMarker));
    EXPECT_EQ(ukeytest::sql(QStringLiteral("select status from dev_info")), QStringLiteral("1"));
    // The first instance keeps serving.
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    QThread::msleep(200); // a little more time to end, which it must not take (a busy machine hides it)
    EXPECT_TRUE(second.isRunning());
}

TEST_F(SpineTest, WithoutABusTheDaemonSaysSoAndKeepsRunning)
{
    ukeytest::Daemon lonely;
    // The bus address points to a path that does not exist. The daemon prints the same message it
    // gives when the name is already taken.
    lonely.setEnv(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    ASSERT_TRUE(lonely.start(false)) << lonely.error();
    ASSERT_TRUE(lonely.waitForErr("dbus service already registered!", kGiveUpMs)) << lonely.err();
    QThread::msleep(300); // a little more time to end, which it must not take (a busy machine hides it)
    EXPECT_TRUE(lonely.isRunning());
    // No process owns the name, since this daemon is the only one started.
    EXPECT_FALSE(client->nameHasOwner());
}

TEST_F(SpineTest, TraceLinesReachStdoutWhileTheDaemonRuns)
{
    // The process is started without the fixture's startDaemon. Its stdout is read while it is
    // still running.
    ASSERT_TRUE(daemon.start()) << daemon.error();
    // Still running: a block-buffered stdout would hold these back.
    const QByteArray out = daemon.out();
    EXPECT_TRUE(out.startsWith("LoadSKF, exePath=" + ukeytest::kLibraryPath.toUtf8() + "\n")) << out;
    EXPECT_TRUE(out.contains("\nSKF_EnumDev dwRet=0\n\n")) << out;
}

// With the machine's own `arch`: on an arm64, mips64el or loong64 machine (or under
// qemu-user in such a root) the daemon names that architecture and loads the
// library of its row, the simulated token there.
TEST_F(SpineTest, TheMachinesOwnArchitectureChoosesItsLibrary)
{
    const QString machine = QString::fromUtf8(ukeytest::machineArch());
    ASSERT_FALSE(machine.isEmpty());
    // The library path the daemon picks for this machine's architecture text must be the one the
    // tests install.
    EXPECT_EQ(ukeytest::kLibraryPath, QString::fromUtf8(libraryPathForArch(machine.toUtf8().constData())));
    createToken(QStringLiteral("tok1"));
    ASSERT_TRUE(daemon.start()) << daemon.error();

    EXPECT_TRUE(daemon.out().startsWith("LoadSKF, exePath=" + ukeytest::kLibraryPath.toUtf8() + "\n")) << daemon.out();
    const QStringList logged = ukeytest::syslogLines();
    ASSERT_FALSE(logged.isEmpty());
    // The first syslog line records the architecture text between double dashes.
    EXPECT_TRUE(logged.first().endsWith(
        QStringLiteral("lirn-ukey-driver-vevovo   DbusService   get arch  : --%1--").arg(machine)))
        << logged.first();
    EXPECT_FALSE(logged.join('\n').contains(QStringLiteral("dlopen   so  faild"))) << logged.join('\n');
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
}

// Each row holds three things: the exact bytes the fake arch prints, the architecture text the log
// must show, and the library path LoadSKF must name.
struct ArchRow {
    const char *probeOutput;
    const char *archText;
    const char *libraryPath;
};

class ArchitectureProbeTest : public DaemonTest, public ::testing::WithParamInterface<ArchRow>
{
};

TEST_P(ArchitectureProbeTest, ProbeChoosesTheLibraryAndLogsTheArchitecture)
{
    const ArchRow row = GetParam();
    FakeArch arch(row.probeOutput);
    // The fake's directory goes first on the daemon's PATH, so its arch is the one found.
    daemon.prependPath(arch.path());
    ASSERT_TRUE(daemon.start()) << daemon.error();

    EXPECT_TRUE(daemon.out().startsWith(QByteArray("LoadSKF, exePath=") + row.libraryPath + "\n")) << daemon.out();
    const QString archLine = QStringLiteral("lirn-ukey-driver-vevovo   DbusService   get arch  : --%1--")
                                 .arg(QString::fromUtf8(row.archText));
    const QStringList logged = ukeytest::syslogLines();
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("<11>"))) << logged.first();
    // The log tag carries the daemon's process id in brackets.
    EXPECT_TRUE(logged.first().contains(QStringLiteral("lirn-ukey-driver-vevovo[%1]").arg(daemon.pid())))
        << logged.first();
    EXPECT_TRUE(logged.first().endsWith(archLine)) << logged.first();
    // Only the library of this machine's architecture exists here; the other
    // named libraries fail to load. (What the loader makes of the empty path is
    // the platform's.)
    const QByteArray path(row.libraryPath);
    // A row with an empty path is not checked for a load failure line.
    if (!path.isEmpty()) {
        // Only the path equal to the installed library loads. For any other path, the second
        // syslog line must report the failed load.
        const bool loaded = path == ukeytest::kLibraryPath.toUtf8();
        EXPECT_EQ(logged.size() > 1
                      && logged.at(1).endsWith(QStringLiteral("lirn-ukey-driver-vevovo   dlopen   so  faild")),
                  !loaded)
            << logged.join('\n');
    }
    // Whatever was loaded, the daemon serves, without a token.
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0);
}

// The rows expect carriage returns and line feeds to be dropped from the probe output, even inside
// it: "\r\nloong\narch64\r\n" is logged as loongarch64. sw_64 gets an empty path. Empty output
// gives empty text and the x86_64 library.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArchitectureProbeTest,
    ::testing::Values(ArchRow{"x86_64\n", "x86_64", "/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so"},
                      ArchRow{"aarch64\r\n", "aarch64", "/usr/lib/aarch64-linux-gnu/libSKFAPI-arm64.so"},
                      ArchRow{"\r\nloong\narch64\r\n", "loongarch64",
                              "/usr/lib/loongarch64-linux-gnu/libSKFAPI-loongarch.so"},
                      ArchRow{"sw_64\n", "sw_64", ""}, ArchRow{"", "", "/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so"}));

TEST_F(SpineTest, MissingTokenLibraryIsLoggedAndEveryOperationSeesNoToken)
{
    createToken(QStringLiteral("tok1"));
    // An empty path is given to installTokenLibrary before start.
    ukeytest::installTokenLibrary(QString());
    ASSERT_TRUE(daemon.start()) << daemon.error();

    // The trace holds only the LoadSKF line: no enumeration follows it.
    EXPECT_EQ(daemon.takeOut(), "LoadSKF, exePath=" + ukeytest::kLibraryPath.toUtf8() + "\n");
    EXPECT_TRUE(
        ukeytest::syslogLines().join('\n').contains(QStringLiteral("lirn-ukey-driver-vevovo   dlopen   so  faild")));
    EXPECT_FALSE(QFile::exists(ukeytest::kPresenceMarker));

    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0);
    EXPECT_EQ(value(QStringLiteral("getDeviceName")).toString(), QString());
    call(QStringLiteral("openDevice"), {0});
    call(QStringLiteral("enroll"), {QStringLiteral("alice"), QStringLiteral("f")});
    call(QStringLiteral("resetDevice"), {0});
    // Of the three calls, only enroll produces a signal, with an empty id and subcode 1.
    EXPECT_EQ(takeSignals(), QStringList{QString::fromUtf8("enrollStatusChanged(, 1, {\u201Csubcode\u201D:\u201C1})")});
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "no token call is traced when none was made";
}

TEST_F(SpineTest, MethodsWithoutTokenWorkChangeNothing)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    call(QStringLiteral("openDevice"), {0});
    daemon.takeOut();

    // These methods are called while a device is open. Afterwards, the test checks that they
    // produced no token trace and no signals.
    call(QStringLiteral("setStorageType"), {3});
    call(QStringLiteral("renamefingerName"), {QStringLiteral("u"), QStringLiteral("f"), QStringLiteral("g")});
    call(QStringLiteral("exportAllDataFromDevice"), {QStringLiteral("/opt/Tessel/export")});
    call(QStringLiteral("exportDataStop"));
    call(QStringLiteral("importAllDataToDevice"));
    call(QStringLiteral("importDataStop"));
    for (const char *m : {"exportDataStop", "importDataStop"})
        EXPECT_TRUE(call(m).arguments().isEmpty());
    EXPECT_EQ(daemon.takeOut(), QByteArray());
    EXPECT_EQ(takeSignals(), QStringList());
    // The export path given was never created.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/opt/Tessel/export")));

    // Still open at index 0: opening it again does nothing, and verify prompts.
    call(QStringLiteral("openDevice"), {0});
    EXPECT_EQ(daemon.takeOut(), QByteArray());
    call(QStringLiteral("verify"), {QStringLiteral("u"), 1});
    EXPECT_EQ(takeSignals(), QStringList{"verifyRequestPassword(u, Please enter the UKey password)"});
}

} // namespace
