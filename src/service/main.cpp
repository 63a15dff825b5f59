#include "service/driver_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>

#include <stdio.h>

namespace {
const char kServiceName[] = "com.lirn.ukeyvevovodriver";
const char kObjectPath[] = "/com/lirn/ukeyvevovodriver";
}

int main(int argc, char *argv[])
{
    // Trace lines reach a pipe or the journal as they are written.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    QCoreApplication app(argc, argv);
    LirnUkeyDriverVevovoDbusService service(&app);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.registerService(kServiceName)
        && bus.registerObject(kObjectPath, &app, QDBusConnection::ExportAdaptors))
        qDebug() << "dbus service " << kServiceName << " ok!";
    else
        qDebug() << "dbus service already registered!";
    return app.exec();
}
