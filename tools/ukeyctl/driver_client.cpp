// ukeyctl's bus client: the daemon's signals subscribed before the first call, each call made with its timeout, and
// the transcript of --verbose with passwords masked.
#include "driver_client.h"
#include "service/bus_names.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QStringList>

#include <stdio.h>

namespace ukeyctl {
namespace {

// Built once from the names in bus_names.h; every call and subscription uses these three.
const QString kService = QLatin1String(bus::kServiceName);
const QString kPath = QLatin1String(bus::kObjectPath);
const QString kInterface = QLatin1String(bus::kInterfaceName);

// connectToBus subscribes to each of these. A signal missing from this list never reaches record()
// or takeSignals().
const char *const kSignalNames[] = {
    "enrollRequestPassword", "enrollStatusChanged", "verifyRequestPassword", "verifyStatusChanged", "DataExportStatus",
    "DataImportStatus",      "restStatus",
};

// Methods whose second argument is the user's password: never shown.
bool carriesPassword(const QString &method)
{
    return method == QLatin1String("enrollWork") || method == QLatin1String("verifyWork");
}

// Strings are shown in quotes and string lists as [a, b]; any other value uses QVariant::toString,
// so the integer 2 is shown bare as 2.
QString quoted(const QVariant &value)
{
    if (value.type() == QVariant::String)
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    if (value.type() == QVariant::StringList)
        return QLatin1Char('[') + value.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
    return value.toString();
}

// Only argument index 1 of the two password methods is masked, so verifyWork(1, "pw") is shown as
// verifyWork(1, <password>).
QString describeCall(const QString &method, const QVariantList &args)
{
    QStringList shown;
    for (int i = 0; i < args.size(); ++i)
        shown << (i == 1 && carriesPassword(method) ? QStringLiteral("<password>") : quoted(args[i]));
    return method + QLatin1Char('(') + shown.join(QStringLiteral(", ")) + QLatin1Char(')');
}

Outcome daemonNotRunning()
{
    return Outcome::unreachable(ClientText::tr("daemon not running: nothing owns %1 on the system bus").arg(kService));
}

} // namespace

bool DriverSignal::isStatus(const QString &signalName, int wantedCode) const
{
    return name == signalName && code() == wantedCode;
}

// Only three-argument status signals have a code; two-argument password requests give -1, so
// isStatus(name, -1) matches a request of that name.
int DriverSignal::code() const
{
    return args.size() == 3 ? args[1].toInt() : -1;
}

// The last argument serves for both shapes: the msg of (id, code, msg) and of (req_id, msg).
QString DriverSignal::message() const
{
    return args.isEmpty() ? QString() : args.last().toString();
}

QString DriverSignal::describe() const
{
    QStringList shown;
    for (const QVariant &arg : args)
        shown << quoted(arg);
    return name + QLatin1Char('(') + shown.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The bus connection is named, and the destructor closes it by that name.
DriverClient::DriverClient(int timeoutMs, bool transcript)
    : connectionName_(QStringLiteral("ukeyctl")),
      bus_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_)),
      timeoutMs_(timeoutMs),
      transcript_(transcript)
{
}

DriverClient::~DriverClient()
{
    QDBusConnection::disconnectFromBus(connectionName_);
}

Outcome DriverClient::connectToBus()
{
    // Storing the failure in unreachable_ makes every later call return it without touching the
    // bus. A failed subscription does not store its failure, so later calls still go out.
    if (!bus_.isConnected())
        return unreachable_ = Outcome::unreachable(
                   ClientText::tr("cannot reach the system bus: %1").arg(bus_.lastError().message()));
    // Subscribing before the first call: the signals of a call come before its reply.
    for (const char *name : kSignalNames) {
        if (!bus_.connect(kService, kPath, kInterface, QString::fromLatin1(name), this, SLOT(record(QDBusMessage))))
            return Outcome::failed(ClientText::tr("cannot subscribe to the daemon's signal %1: %2")
                                       .arg(QLatin1String(name), bus_.lastError().message()));
    }
    return Outcome::success();
}

Outcome DriverClient::call(const QString &method, const QVariantList &args, QVariant *result)
{
    // Once an unreachable outcome is stored, it comes back at once.
    if (!unreachable_.ok())
        return unreachable_;
    note(QStringLiteral("call   ") + describeCall(method, args));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(args);
    // A blocking call does not run this thread's event loop, so the call's signals wait in the
    // queue until the next line.
    const QDBusMessage reply = bus_.call(message, QDBus::Block, timeoutMs_);
    // Runs before the reply is checked, so signals emitted before an error reply still reach
    // takeSignals().
    deliverQueuedSignals();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const Outcome failure = describeFailure(method, reply);
        // Only unreachable failures stick; a refusal or a denied permission leaves later calls
        // free to go out.
        if (failure.status == ExitUnreachable)
            unreachable_ = failure;
        return failure;
    }
    // value(0) gives an invalid QVariant when the reply carries nothing.
    if (result)
        *result = reply.arguments().value(0);
    if (!reply.arguments().isEmpty())
        note(QStringLiteral("reply  ") + quoted(reply.arguments().first()));
    return Outcome::success();
}

QList<DriverSignal> DriverClient::takeSignals()
{
    deliverQueuedSignals();
    QList<DriverSignal> taken;
    // Swapping empties received_, so each signal is handed out only once.
    taken.swap(received_);
    return taken;
}

void DriverClient::record(const QDBusMessage &message)
{
    DriverSignal signal{message.member(), message.arguments()};
    note(QStringLiteral("signal ") + signal.describe());
    received_.append(signal);
}

// The bus thread has queued every signal that came before the reply for this
// thread; one pass of the event loop hands them to record().
void DriverClient::deliverQueuedSignals()
{
    // Posted events are sent first, then a pass of the event loop delivers what the bus queued.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

Outcome DriverClient::describeFailure(const QString &method, const QDBusMessage &reply) const
{
    const QDBusError error(reply);
    // Checked by name before the type switch, so this error reports a missing daemon whatever type
    // Qt maps it to.
    if (error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return daemonNotRunning();
    switch (error.type()) {
    case QDBusError::AccessDenied:
        return Outcome::failed(
            ClientText::tr("permission denied by the bus policy: only root may use %1").arg(kService));
    case QDBusError::ServiceUnknown: return daemonNotRunning();
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return Outcome::unreachable(ClientText::tr("no answer from the daemon to %1 within %2 s")
                                        .arg(method, QString::number(timeoutMs_ / 1000.0)));
    case QDBusError::Disconnected:
        return Outcome::unreachable(ClientText::tr("cannot reach the system bus: %1").arg(error.message()));
    default:
        return Outcome::failed(
            ClientText::tr("the daemon refused %1: %2: %3").arg(method, error.name(), error.message()));
    }
}

void DriverClient::note(const QString &line) const
{
    // Lines go to standard error with a two-space indent, in the local 8-bit encoding.
    if (transcript_)
        fprintf(stderr, "  %s\n", line.toLocal8Bit().constData());
}

} // namespace ukeyctl
