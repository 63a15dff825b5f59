// Who may reach the daemon under the installed bus policy, beyond what
// tests/install checks: a caller that is not root reaches no method by any
// way of addressing it and cannot listen in on a password, and no other
// process, root included, takes the name over. A caller that opens the token
// and leaves the bus before the daemon has handled its call holds nothing.
#include "reliability_fixture.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

namespace {

using ukeytest::Result;

const QString kNobody = QStringLiteral("65534");
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

QStringList asNobody(const QStringList &command)
{
    return QStringList{"--reuid=" + kNobody, "--regid=" + kNobody, "--clear-groups"} + command;
}

// How long a test waits for what must happen (an answer, a process started,
// a message seen) before it calls it a failure: a give-up for a sanitized
// daemon on a busy machine, not a promise of speed.
constexpr int kGiveUpMs = 60000;

// Makes each call of a JSON list on the system bus and prints one line per
// call: "ok" or the error's name. An empty interface sends none. The call's
// timeout is a give-up, as kGiveUpMs.
const char kCaller[] = R"(
import dbus, json, sys
bus = dbus.SystemBus()
for c in json.load(sys.stdin):
    try:
        bus.call_blocking(c["dest"], c["path"], c["iface"] or None, c["method"], c["sig"], c["args"], timeout=60)
        print("ok")
    except dbus.exceptions.DBusException as e:
        print(e.get_dbus_name())
)";

struct BusCall {
    QString dest, path, iface, method, sig;
    QJsonArray args;
    QString describe() const { return dest + " " + path + " " + iface + "." + method; }
};

// The answers to calls made by root or by nobody.
QStringList callAs(bool root, const QList<BusCall> &calls)
{
    QJsonArray list;
    for (const BusCall &c : calls)
        list.append(QJsonObject{{"dest", c.dest},
                                {"path", c.path},
                                {"iface", c.iface},
                                {"method", c.method},
                                {"sig", c.sig},
                                {"args", c.args}});
    const QStringList python = {QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), QLatin1String(kCaller)};
    // Every call of the list may take up to its give-up before the run is given up.
    const int giveUpMs = kGiveUpMs * std::max(int(calls.size()), 2);
    const Result r =
        root ? ukeytest::run(python[0], python.mid(1), QJsonDocument(list).toJson(), giveUpMs)
             : ukeytest::run(QStringLiteral("setpriv"), asNobody(python), QJsonDocument(list).toJson(), giveUpMs);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

QString uniqueNameOfTheDaemon()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    return bus.interface()->serviceOwner(ukeytest::kServiceName).value();
}

class CallersTest : public DialogueTest
{
protected:
    void SetUp() override
    {
        DialogueTest::SetUp();
        addForeignUser(QStringLiteral("alice"), QStringLiteral("alicepass1"));
        daemon.takeOut();
        uniqueName = uniqueNameOfTheDaemon();
        ASSERT_TRUE(uniqueName.startsWith(':')) << uniqueName;
    }

    // Every method of the driver with arguments that would do harm, at the
    // well-known name, at the daemon's unique name, and with no interface
    // named; and the standard interfaces of its object.
    QList<BusCall> everyWayIn() const
    {
        const QList<BusCall> methods = {
            {"", "", "", "getDeviceName", "", {}},
            {"", "", "", "getDeviceCount", "", {}},
            {"", "", "", "setStorageType", "i", {1}},
            {"", "", "", "openDevice", "i", {0}},
            {"", "", "", "releaseDevice", "i", {0}},
            {"", "", "", "resetDevice", "i", {0}},
            {"", "", "", "enroll", "ss", {"mallory", "f"}},
            {"", "", "", "enrollWork", "ss", {"mallory", "mallorypass"}},
            {"", "", "", "stopEnroll", "", {}},
            {"", "", "", "verify", "si", {"alice", 3}},
            {"", "", "", "verifyWork", "ss", {"alice", "guessing1"}},
            {"", "", "", "verifyStop", "", {}},
            {"", "", "", "deleteFingerByName", "ss", {"alice", ""}},
            {"", "", "", "deleteAllFeatureByUserId", "s", {"alice"}},
            {"", "", "", "listfingers", "s", {"alice"}},
            {"", "", "", "renamefingerName", "sss", {"alice", "a", "b"}},
            {"", "", "", "exportAllDataFromDevice", "s", {"/tmp"}},
            {"", "", "", "exportDataStop", "", {}},
            {"", "", "", "importAllDataToDevice", "", {}},
            {"", "", "", "importDataStop", "", {}},
        };
        QList<BusCall> calls;
        for (const QString &dest : {ukeytest::kServiceName, uniqueName})
            for (const QString &iface : {ukeytest::kInterface, QString()})
                for (BusCall c : methods) {
                    c.dest = dest;
                    c.path = ukeytest::kObjectPath;
                    c.iface = iface;
                    calls << c;
                }
        for (const QString &dest : {ukeytest::kServiceName, uniqueName}) {
            calls << BusCall{dest, ukeytest::kObjectPath, "org.freedesktop.DBus.Introspectable", "Introspect", "", {}};
            calls << BusCall{dest, ukeytest::kObjectPath, "org.freedesktop.DBus.Peer", "Ping", "", {}};
            calls << BusCall{dest, ukeytest::kObjectPath, "org.freedesktop.DBus.Properties", "GetAll",
                             "s",  {ukeytest::kInterface}};
        }
        return calls;
    }

    QString uniqueName;
};

TEST_F(CallersTest, NobodyReachesNoMethodByAnyWayOfAddressingIt)
{
    const QList<BusCall> calls = everyWayIn();
    const QStringList answers = callAs(false, calls);
    ASSERT_EQ(answers.size(), calls.size());
    for (int i = 0; i < calls.size(); ++i)
        EXPECT_EQ(answers[i], kAccessDenied) << calls[i].describe();
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "a refused call reached the daemon";
    EXPECT_EQ(takeSignals(), QStringList());
    EXPECT_EQ(tokenAppNames(), QStringList{"alice"});
    EXPECT_EQ(reliability::markerNames(), QStringList{"alice"});
    const AppState alice = tokenApps().value(QStringLiteral("alice"));
    EXPECT_EQ(alice.userRemaining, alice.userMax) << "a guess reached the token";
}

// The same ways in work for root: the refusals above are the policy's.
TEST_F(CallersTest, RootReachesTheDaemonByEveryWayOfAddressingIt)
{
    QList<BusCall> calls;
    for (const BusCall &c : everyWayIn())
        if (c.method == "getDeviceCount" || c.method == "listfingers" || c.iface.startsWith("org.freedesktop"))
            calls << c;
    const QStringList answers = callAs(true, calls);
    ASSERT_EQ(answers.size(), calls.size());
    for (int i = 0; i < calls.size(); ++i)
        EXPECT_EQ(answers[i], "ok") << calls[i].describe();
}

// A monitor of the bus started by root sees the password of an enrolment;
// one started by nobody (which falls back to eavesdropping) sees nothing of
// the driver's, though it hears the bus's own broadcasts.
TEST_F(CallersTest, OnlyRootCanListenInOnAPassword)
{
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root ? "root" : "nobody");
        QProcess monitor;
        if (root)
            monitor.start(QStringLiteral("dbus-monitor"), {"--system"});
        else
            monitor.start(QStringLiteral("setpriv"), asNobody({"dbus-monitor", "--system"}));
        QByteArray seen;
        auto waitFor = [&](const QByteArray &text) {
            const QDeadlineTimer giveUp(kGiveUpMs);
            while (!seen.contains(text) && !giveUp.hasExpired()) {
                monitor.waitForReadyRead(20);
                seen += monitor.readAllStandardOutput();
            }
            return seen.contains(text);
        };
        ASSERT_TRUE(waitFor("NameAcquired")) << monitor.readAllStandardError().toStdString();

        const QString password = root ? QStringLiteral("rootsees1") : QStringLiteral("nobodysees1");
        call("resetDevice", {0});
        call("openDevice", {0});
        enroll(QStringLiteral("carol"));
        enrollWork(QStringLiteral("carol"), password);
        ASSERT_EQ(takeSignals().last(), "enrollStatusChanged(carol, 0, )");
        // A broadcast of the bus after the enrolment: once the monitor has
        // it, it has everything it was going to get of the enrolment.
        const QString probe = QStringLiteral("monitor-probe-%1").arg(root);
        const QString probeName = QDBusConnection::connectToBus(QDBusConnection::SystemBus, probe).baseService();
        ASSERT_TRUE(waitFor(probeName.toUtf8())) << seen.toStdString();
        QDBusConnection::disconnectFromBus(probe);
        monitor.kill();
        monitor.waitForFinished();

        EXPECT_EQ(seen.contains(password.toUtf8()), root);
        EXPECT_EQ(seen.contains("member=enrollWork"), root);
        EXPECT_EQ(seen.contains("member=enrollStatusChanged"), root);
    }
}

// RequestName with every combination of flags: root is queued or refused,
// never made the owner; nobody is denied; ReleaseName by another does
// nothing. The daemon owns the name throughout and serves.
TEST_F(CallersTest, NoOtherProcessTakesTheNameOver)
{
    const QStringList driverBus = {"--system", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus"};
    for (const int flags : {0, 1, 2, 3, 4, 6, 7}) {
        const QStringList request =
            driverBus + QStringList{"RequestName", "su", ukeytest::kServiceName, QString::number(flags)};
        const Result root = ukeytest::run(QStringLiteral("busctl"), request);
        EXPECT_EQ(root.exitCode, 0) << root.err;
        // 2: in the queue, 3: exists; 1 would be the name taken over.
        EXPECT_TRUE(root.out.trimmed() == "u 2" || root.out.trimmed() == "u 3") << flags << ": " << root.out;
        const Result nobody = ukeytest::run(QStringLiteral("setpriv"), asNobody(QStringList{"busctl"} + request));
        EXPECT_NE(nobody.exitCode, 0) << flags;
        EXPECT_TRUE(nobody.err.contains("Access denied")) << nobody.err;
        EXPECT_EQ(uniqueNameOfTheDaemon(), uniqueName) << flags;
    }
    const Result release =
        ukeytest::run(QStringLiteral("busctl"), driverBus + QStringList{"ReleaseName", "s", ukeytest::kServiceName});
    EXPECT_EQ(release.out.trimmed(), "u 3") << "not the owner";
    EXPECT_EQ(uniqueNameOfTheDaemon(), uniqueName);
    EXPECT_EQ(value("listfingers", {"alice"}).toStringList(), QStringList{"UKey"});
}

// Sends openDevice(0) on a connection of its own without waiting for an
// answer, prints the connection's unique name and leaves the bus.
const char kOpenAndLeave[] = R"(
import dbus, dbus.lowlevel
bus = dbus.bus.BusConnection(dbus.bus.BusConnection.TYPE_SYSTEM)
call = dbus.lowlevel.MethodCallMessage(%1, %2, %3, "openDevice")
call.append(dbus.Int32(0))
call.set_no_reply(True)
bus.send_message(call)
bus.flush()
print(bus.get_unique_name())
bus.close()
)";

// The caller is gone before the daemon reads its openDevice: the bus said
// so while nobody watched that name. The token is let go as soon as it is
// opened, not held until a postponed look's bound runs out.
TEST_F(CallersTest, CallerGoneBeforeItsOpenDeviceIsHandledHoldsNothing)
{
    call("releaseDevice", {0});
    const int traceBefore = daemon.out().size();
    // The daemon sits in a token call while the caller comes and goes.
    fail(QStringLiteral("SKF_EnumDev"), QStringLiteral("hold"), {QStringLiteral("--count"), QStringLiteral("1")});
    reliability::HeldCalls busy;
    QDBusPendingCall counting = busy.start(QStringLiteral("getDeviceCount"));
    ASSERT_TRUE(reliability::waitForFired(QStringLiteral("SKF_EnumDev")));

    const auto quote = [](const QString &text) { return QStringLiteral("'%1'").arg(text); };
    const Result caller = ukeytest::run(
        QStringLiteral("/usr/bin/python3"),
        {"-c", QString::fromLatin1(kOpenAndLeave)
                   .arg(quote(ukeytest::kServiceName), quote(ukeytest::kObjectPath), quote(ukeytest::kInterface))},
        {}, kGiveUpMs);
    ASSERT_EQ(caller.exitCode, 0) << caller.err;
    const QString callerName = QString::fromUtf8(caller.out).trimmed();
    ASSERT_TRUE(callerName.startsWith(':')) << caller.out;
    ASSERT_FALSE(QDBusConnection::systemBus().interface()->isServiceRegistered(callerName).value());

    ukeytest::skfsim({QStringLiteral("clear-faults")});
    counting.waitForFinished();
    ASSERT_EQ(counting.reply().type(), QDBusMessage::ReplyMessage) << counting.reply().errorMessage();
    // The gone caller's openDevice sits before this call in the daemon's
    // queue, and whatever the daemon queued while it handled that openDevice
    // runs before the daemon takes the call after next: once two calls made
    // one after the other are answered, the token is let go, however long
    // each step took. A release left to a timer is not.
    value(QStringLiteral("getDeviceCount"));
    value(QStringLiteral("getDeviceCount"));
    const QByteArray trace = daemon.out().mid(traceBefore);
    const int connected = trace.indexOf("SKF_ConnectDev dwRet=0");
    ASSERT_GE(connected, 0) << "the gone caller's openDevice was not handled:\n" << trace.toStdString();
    EXPECT_GT(trace.indexOf("SKF_DisConnectDev dwRet=", connected), connected)
        << "the session of a caller already gone is held:\n"
        << trace.toStdString();
}

} // namespace
