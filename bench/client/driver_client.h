// The bench's end of the bus: blocking method calls to the driver's name and
// the driver's signals, recorded in arrival order.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

class QEventLoop;

namespace bench {

struct BusSignal {
    QString name;
    QVariantList args;
};

class DriverClient : public QObject
{
    Q_OBJECT

public:
    explicit DriverClient(QDBusConnection bus);

    // A blocking call of the driver's interface; an error reply ends the run.
    QDBusMessage call(const QString &method, const QVariantList &args = {});
    // The same on the floor's interface.
    QDBusMessage callFloor(const QString &method, const QVariantList &args = {});
    // The next recorded signal, waiting up to timeoutMs for one; the driver
    // sends a call's signals before its reply, so they are usually there.
    BusSignal nextSignal(int timeoutMs = 5000);
    void dropSignals();

private slots:
    void record(const QDBusMessage &message);

private:
    QDBusMessage send(const QString &interface, const QString &method, const QVariantList &args);

    QDBusConnection bus_;
    QList<BusSignal> signals_;
    QEventLoop *waiting_ = nullptr; // while nextSignal waits
};

} // namespace bench
