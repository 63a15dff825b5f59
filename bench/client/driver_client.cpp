// The bench's bus client: calls to the driver (or to the floor's interface) and the signals queued as they arrive.
#include "driver_client.h"

#include "common.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace bench {

DriverClient::DriverClient(QDBusConnection bus) : bus_(std::move(bus))
{
    // An empty member name subscribes to every signal of the interface.
    if (!bus_.connect(kServiceName, kObjectPath, kInterface, QString(), this, SLOT(record(QDBusMessage))))
        die(QStringLiteral("cannot subscribe to the driver's signals: %1").arg(bus_.lastError().message()));
}

QDBusMessage DriverClient::call(const QString &method, const QVariantList &args)
{
    return send(kInterface, method, args);
}

QDBusMessage DriverClient::callFloor(const QString &method, const QVariantList &args)
{
    return send(kFloorInterface, method, args);
}

QDBusMessage DriverClient::send(const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kServiceName, kObjectPath, interface, method);
    message.setArguments(args);
    // A blocking call with a 30 s timeout. An error reply, or a timeout, is not a ReplyMessage and
    // ends the run. Signals that arrive while the call blocks are queued and only delivered to
    // record when events are next processed.
    const QDBusMessage reply = bus_.call(message, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        die(QStringLiteral("%1 failed: %2 %3").arg(method, reply.errorName(), reply.errorMessage()));
    return reply;
}

BusSignal DriverClient::nextSignal(int timeoutMs)
{
    // This delivers signals that already arrived, so the loop below is only entered when none is
    // queued.
    QCoreApplication::processEvents();
    if (signals_.isEmpty()) {
        QEventLoop loop;
        waiting_ = &loop;
        // The timer's context is the loop, so a timer that has not fired is dropped when the loop
        // goes away.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        waiting_ = nullptr;
    }
    if (signals_.isEmpty())
        die(QStringLiteral("no signal from the driver within %1 ms").arg(timeoutMs));
    // Signals are handed out oldest first.
    return signals_.takeFirst();
}

void DriverClient::dropSignals()
{
    // Pending signals are delivered first so that they are dropped too, rather than showing up at
    // the next nextSignal.
    QCoreApplication::processEvents();
    signals_.clear();
}

void DriverClient::record(const QDBusMessage &message)
{
    signals_.append({message.member(), message.arguments()});
    // This ends nextSignal's wait as soon as a signal arrives, not at its timeout.
    if (waiting_)
        waiting_->quit();
}

} // namespace bench
