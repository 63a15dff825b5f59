// A client of the daemon on the sandbox's system bus, and the harness's own
// view of who owns which name there.
#include "ukeytest.h"

#include "harness_internal.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QObject>

#include <gtest/gtest.h>

namespace ukeytest {

namespace {

// The signals each Client subscribes to in its constructor, by name on kObjectPath and kInterface;
// a signal the daemon emits that is not listed here never reaches the recorder.
const char *const kSignalNames[] = {
    "enrollRequestPassword", "enrollStatusChanged", "verifyRequestPassword", "verifyStatusChanged", "DataExportStatus",
    "DataImportStatus",      "restStatus",
};

// Gives each Client its own connection name (ukeytest-client-1, -2, ...), so connectToBus opens a
// separate connection per Client and the destructor's disconnectFromBus closes only that one.
QString nextConnectionName()
{
    static int counter = 0;
    return QStringLiteral("ukeytest-client-%1").arg(++counter);
}

} // namespace

// Receives the daemon's signals on the test's thread, in arrival order.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    // Filled by record() in delivery order and emptied only by Client::takeSignals, which swaps it
    // out.
    QList<Client::Signal> recorded;

public slots:
    // Keeps the member name and arguments of the signal; its sender and path are dropped.
    void record(const QDBusMessage &message) { recorded.append({message.member(), message.arguments()}); }
};

namespace detail {

// The fixed name makes every call after the first get back the same open connection from
// connectToBus rather than a new one; nothing here disconnects it.
QDBusConnection watcherConnection()
{
    static const QString name = QStringLiteral("ukeytest-watcher");
    return QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
}

// A missing interface and an invalid reply (the name has no owner, or the query failed) both give
// -1, so a comparison with a live pid never matches by accident.
qint64 ownerPid(const QString &name)
{
    QDBusConnectionInterface *bus = watcherConnection().interface();
    if (!bus)
        return -1;
    const QDBusReply<uint> pid = bus->servicePid(name);
    return pid.isValid() ? qint64(pid.value()) : -1;
}

} // namespace detail

// A connection failure is recorded as a test failure, but the object is still built, with no
// subscriptions.
Client::Client()
    : connectionName_(nextConnectionName()),
      connection_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)),
      recorder_(std::make_unique<SignalRecorder>())
{
    if (!connection_.isConnected()) {
        ADD_FAILURE() << "cannot connect to the system bus: " << connection_.lastError().message().toStdString();
        return;
    }
    // An empty service name accepts the signal from any sender, not only the current owner of
    // kServiceName.
    for (const char *name : kSignalNames) {
        if (!connection_.connect(QString(), kObjectPath, kInterface, QString::fromLatin1(name), recorder_.get(),
                                 SLOT(record(QDBusMessage))))
            ADD_FAILURE() << "cannot subscribe to signal " << name;
    }
}

Client::~Client()
{
    QDBusConnection::disconnectFromBus(connectionName_);
}

// Blocks for up to timeoutMs, then drains signals, so the signals the daemon emitted before its
// reply are recorded by the time call returns.
QDBusMessage Client::call(const QString &method, const QVariantList &args, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, method);
    message.setArguments(args);
    const QDBusMessage reply = connection_.call(message, QDBus::Block, timeoutMs);
    drainSignals();
    return reply;
}

// Signals that arrived before a reply are queued for this thread; a round trip
// to the daemon and an event-loop pass deliver them.
void Client::drainSignals()
{
    // The Ping's own result is ignored; it only serves as the round trip that follows the daemon's
    // earlier signals.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        kServiceName, kObjectPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    connection_.call(ping, QDBus::Block, 5000);
    // sendPostedEvents delivers the queued signal events to the recorder; processEvents handles
    // whatever else is pending.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Returns the signals recorded since the last take, oldest first, and leaves the recorder empty.
QList<Client::Signal> Client::takeSignals()
{
    drainSignals();
    QList<Signal> taken;
    taken.swap(recorder_->recorded);
    return taken;
}

// An error reply, or a reply without arguments, gives an empty string, which is what a path nobody
// serves yields.
QString Client::introspect()
{
    const QDBusMessage message = QDBusMessage::createMethodCall(
        kServiceName, kObjectPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = connection_.call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    return reply.arguments().first().toString();
}

// True only when the bus interface exists and reports kServiceName registered; a failed query's
// value() reads as false.
bool Client::nameHasOwner()
{
    QDBusConnectionInterface *bus = connection_.interface();
    return bus && bus->isServiceRegistered(kServiceName).value();
}

} // namespace ukeytest

#include "client.moc"
