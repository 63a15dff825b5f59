#include "service/bus_names.h"
#include "service/driver_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>

#include <stdio.h>

int main(int argc, char *argv[])
{
    // Trace lines reach a pipe or the journal as they are written.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    QCoreApplication app(argc, argv);
    LirnUkeyDriverVevovoDbusService service(&app);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.registerService(bus::kServiceName)
        && bus.registerObject(bus::kObjectPath, &app, QDBusConnection::ExportAdaptors))
        qDebug() << "dbus service " << bus::kServiceName << " ok!";
    else
        qDebug() << "dbus service already registered!";
    return app.exec();
}
