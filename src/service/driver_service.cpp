// The service object's life: its construction, the start-up sequence (architecture, library, data directory,
// presence) and its end, which lets the token go.
#include "service/driver_service.h"

#include "host/driver_utils.h"
#include "host/presence_record.h"
#include "host/shell.h"
#include "skf/library_helper.h"
#include "skf/skf_api.h"

LirnUkeyDriverVevovoDbusService::LirnUkeyDriverVevovoDbusService(QObject *parent) : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
    rowRecorder = new PresenceRecorder(this);
    postponedLookDeadline.setSingleShot(true);
    postponedLookDeadline.setInterval(kPostponedLookBoundMs);
    connect(&postponedLookDeadline, &QTimer::timeout, this, &LirnUkeyDriverVevovoDbusService::lookDespiteSession);
    runStartupSequence();
}

// The token stays connected until released; whatever still holds it at the
// end is disconnected here, with its trace line.
LirnUkeyDriverVevovoDbusService::~LirnUkeyDriverVevovoDbusService()
{
    hDev.close();
    deviceState = Closed;
    deviceIndex = -1;
}

// Runs before the bus name is claimed: nothing can call in meanwhile.
void LirnUkeyDriverVevovoDbusService::runStartupSequence()
{
    watchTokenLibrary();
    const QString arch = machineArchitecture();
    LoadSKF(arch.toLocal8Bit().constData()); // without a library every token call fails: no token
    DriverUtils::instance()->ensureDir(dataDir);
    followPresence(); // before the first look: an event meanwhile is not lost
    onListenDevAction();
    skf::allowHelperRestarts(); // from now on, a helper that failed is replaced
}

// The framework's driver interface has these methods; a token has nothing
// to offer for them.
void LirnUkeyDriverVevovoDbusService::setStorageType(int) {}
void LirnUkeyDriverVevovoDbusService::renamefingerName(const QString &, const QString &, const QString &) {}
void LirnUkeyDriverVevovoDbusService::exportAllDataFromDevice(const QString &) {}
void LirnUkeyDriverVevovoDbusService::exportDataStop() {}
void LirnUkeyDriverVevovoDbusService::importAllDataToDevice() {}
void LirnUkeyDriverVevovoDbusService::importDataStop() {}
