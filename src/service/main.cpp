// The daemon's entry point: capabilities narrowed before any thread, then either --withdraw-presence or the service on
// the system bus until it is stopped.
#include "host/driver_utils.h"
#include "service/bus_names.h"
#include "service/driver_application.h"
#include "service/driver_service.h"
#include "skf/helper_identity.h"

#include <QDBusConnection>
#include <QDebug>

#include <malloc.h>
#include <stdio.h>

namespace {
// Run by the package's removal, with the daemon stopped: the token is no
// longer offered once the driver is gone.
const char kWithdrawPresence[] = "--withdraw-presence";
} // namespace

int main(int argc, char *argv[])
{
    // Before any thread: capabilities are a thread's own.
    skf::keepOnlyHelperCapabilities();
    // One malloc arena for both threads: the bus thread allocates little, and
    // an arena of its own would keep its pages apart from the main heap.
    mallopt(M_ARENA_MAX, 1);
    // Trace lines reach a pipe or the journal as they are written.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    DriverApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String(kWithdrawPresence))
        return DriverUtils::instance()->withdrawPresence() ? 0 : 1;
    LirnUkeyDriverVevovoDbusService service(&app);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.registerService(bus::kServiceName)
        && bus.registerObject(bus::kObjectPath, &app, QDBusConnection::ExportAdaptors))
        qDebug() << "dbus service " << bus::kServiceName << " ok!";
    else
        qDebug() << "dbus service already registered!";
    return app.exec();
}
