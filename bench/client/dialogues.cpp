// The framework's dialogues with the driver, call by call, each signal awaited and checked before the next call.
#include "dialogues.h"

#include "common.h"

namespace bench {
namespace {

// The finger name passed to every enroll.
const QString kFingerName = QStringLiteral("bench");

// The next signal must be `name` with the given leading arguments.
void expectSignal(DriverClient &client, const QString &name, const QVariantList &leading)
{
    const BusSignal received = client.nextSignal();
    // Only the leading arguments are compared, so a signal with extra arguments still matches. A
    // missing signal is not handled here: nextSignal ends the run on its timeout.
    bool matches = received.name == name && received.args.size() >= leading.size();
    for (int i = 0; matches && i < leading.size(); ++i)
        matches = received.args[i] == leading[i];
    if (!matches) {
        QStringList args;
        // The signal that arrived is printed with its arguments, to show what came instead.
        for (const QVariant &arg : received.args)
            args << arg.toString();
        die(QStringLiteral("expected %1, got %2(%3)").arg(name, received.name, args.join(", ")));
    }
}

} // namespace

void enrollDialogue(DriverClient &client, const QString &user, const QString &password)
{
    client.call(QStringLiteral("openDevice"), {0});
    client.call(QStringLiteral("enroll"), {user, kFingerName});
    expectSignal(client, QStringLiteral("enrollRequestPassword"), {user});
    client.call(QStringLiteral("enrollWork"), {user, password});
    // The status must come as 2 and then 0, each as its own signal, before the device is released.
    expectSignal(client, QStringLiteral("enrollStatusChanged"), {user, 2});
    expectSignal(client, QStringLiteral("enrollStatusChanged"), {user, 0});
    client.call(QStringLiteral("releaseDevice"), {0});
}

void verifyDialogue(DriverClient &client, const QString &user, const QString &password)
{
    client.call(QStringLiteral("openDevice"), {0});
    client.call(QStringLiteral("verify"), {user, 0});
    expectSignal(client, QStringLiteral("verifyRequestPassword"), {user});
    client.call(QStringLiteral("verifyWork"), {user, password});
    expectSignal(client, QStringLiteral("verifyStatusChanged"), {user, 0});
    client.call(QStringLiteral("releaseDevice"), {0});
}

void deleteEnrolment(DriverClient &client, const QString &user)
{
    client.call(QStringLiteral("deleteAllFeatureByUserId"), {user});
    // The deletion is only done once restStatus arrives with an empty first argument and 0.
    expectSignal(client, QStringLiteral("restStatus"), {QString(), 0});
}

} // namespace bench
