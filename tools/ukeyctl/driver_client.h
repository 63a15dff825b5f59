// The daemon as ukeyctl sees it: method calls on the system bus and the
// signals that each call makes the daemon emit.
#pragma once

#include "outcome.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace ukeyctl {

// One signal of the driver interface. The status signals carry (id, code, msg),
// the password requests (req_id, msg).
struct DriverSignal {
    QString name;
    QVariantList args;

    bool isStatus(const QString &signalName, int code) const;
    int code() const;         // -1 for a signal without a code
    QString message() const;  // the last argument: the prompt or the status text
    QString describe() const; // name("arg", 2, "arg") for the transcript
};

class DriverClient : public QObject
{
    Q_OBJECT
public:
    // timeoutMs bounds the wait for every answer of the daemon; with transcript,
    // every call and every signal is written to standard error.
    DriverClient(int timeoutMs, bool transcript);
    ~DriverClient() override;
    DriverClient(const DriverClient &) = delete;
    DriverClient &operator=(const DriverClient &) = delete;

    // Connects to the system bus and subscribes to the driver's signals.
    Outcome connectToBus();

    // Calls method and waits for its reply; the signals the daemon emitted for
    // the call are then available from takeSignals(), since the daemon emits a
    // call's signals before it replies. result, when given, receives the reply
    // value. Once the daemon has been found unreachable, no further call is made
    // and the same outcome is returned.
    Outcome call(const QString &method, const QVariantList &args = {}, QVariant *result = nullptr);

    QList<DriverSignal> takeSignals();

private slots:
    void record(const QDBusMessage &message);

private:
    Outcome describeFailure(const QString &method, const QDBusMessage &reply) const;
    void deliverQueuedSignals();
    void note(const QString &line) const;

    const QString connectionName_;
    QDBusConnection bus_;
    const int timeoutMs_;
    const bool transcript_;
    QList<DriverSignal> received_;
    Outcome unreachable_; // set once the daemon could not be reached
};

} // namespace ukeyctl
