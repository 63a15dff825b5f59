// Prints the driver's signals that reach this process, one a line, and
// "gone" once the driver's bus name has lost its owner, then exits. "ready"
// comes first, once the subscriptions are in force. Run as another user to
// see what the bus policy lets through.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>

#include <stdio.h>

namespace {

const QString kService = QStringLiteral("com.lirn.ukeyvevovodriver");
const QString kPath = QStringLiteral("/com/lirn/ukeyvevovodriver");
const QString kInterface = QStringLiteral("com.lirn.UkeyvevovoIndentifyDriver");
const char *const kSignalNames[] = {
    "enrollRequestPassword", "enrollStatusChanged", "verifyRequestPassword", "verifyStatusChanged", "DataExportStatus",
    "DataImportStatus",      "restStatus",
};

} // namespace

class SignalPrinter : public QObject
{
    Q_OBJECT
public slots:
    void print(const QDBusMessage &message)
    {
        QStringList args;
        for (const QVariant &arg : message.arguments())
            args << arg.toString();
        printf("%s(%s)\n", qPrintable(message.member()), qPrintable(args.join(", ")));
    }
};

int main(int argc, char *argv[])
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        fprintf(stderr, "signal_listener: no system bus: %s\n", qPrintable(bus.lastError().message()));
        return 2;
    }
    SignalPrinter printer;
    for (const char *name : kSignalNames) {
        if (!bus.connect(QString(), kPath, kInterface, QString::fromLatin1(name), &printer,
                         SLOT(print(QDBusMessage)))) {
            fprintf(stderr, "signal_listener: cannot subscribe to %s\n", name);
            return 2;
        }
    }
    QDBusServiceWatcher watcher(kService, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &app, [&app] {
        printf("gone\n");
        app.quit();
    });
    // The bus handles a connection's messages in order: once this call is
    // answered, the subscriptions above are in force.
    bus.interface()->isServiceRegistered(kService);
    printf("ready\n");
    return app.exec();
}

#include "signal_listener.moc"
