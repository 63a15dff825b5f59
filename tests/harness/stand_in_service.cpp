// A small service that stands in for the daemon in the harness's own tests: it
// owns the daemon's bus name, answers on its interface and emits its signals,
// writes to standard output and debug messages to standard error. Environment:
//   STANDIN_EXIT_CODE  exit at once with this status, before touching the bus
//   STANDIN_NO_NAME    register the object but never claim the name
//   STANDIN_GREETING   a line written to standard output at start
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QObject>

#include <cstdio>

namespace {

constexpr int kProgressSignals = 50;

class StandInService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.lirn.UkeyvevovoIndentifyDriver")

signals:
    void enrollRequestPassword(const QString &req_id, const QString &msg);
    void enrollStatusChanged(const QString &id, int code, const QString &msg);

public slots:
    int getDeviceCount() { return 1; }

    // Emits a password request, kProgressSignals progress signals numbered from 0
    // and a final success, all before the reply.
    void enroll(const QString &userId, const QString &fingerName)
    {
        printf("enroll %s\n", qPrintable(userId));
        emit enrollRequestPassword(userId, QStringLiteral("password?"));
        for (int i = 0; i < kProgressSignals; ++i)
            emit enrollStatusChanged(userId, 2, QString::number(i));
        emit enrollStatusChanged(userId, 0, fingerName);
    }
};

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsSet("STANDIN_EXIT_CODE"))
        return qEnvironmentVariableIntValue("STANDIN_EXIT_CODE");
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("STANDIN_GREETING"))
        printf("%s\n", qgetenv("STANDIN_GREETING").constData());

    StandInService service;
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.registerObject(QStringLiteral("/com/lirn/ukeyvevovodriver"), &service,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    if (qEnvironmentVariableIsSet("STANDIN_NO_NAME"))
        qDebug() << "stand-in: not claiming the name";
    else if (bus.registerService(QStringLiteral("com.lirn.ukeyvevovodriver")))
        qDebug() << "stand-in: name claimed";
    else
        qDebug() << "stand-in: name already taken";
    return app.exec();
}

#include "stand_in_service.moc"
