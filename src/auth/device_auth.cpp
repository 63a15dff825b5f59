// Device authentication on the daemon's connection (auth/device_authentication.h).
#include "auth/device_authentication.h"
#include "service/driver_service.h"
#include "skf/skf_call.h"

// Reads the token's record first, because the authentication takes its algorithm from it; a
// failure of either call gives false, and the failing call's name is not kept.
bool LirnUkeyDriverVevovoDbusService::authenticateDevice()
{
    DEVINFO info = {};
    if (SKF(SKF_GetDevInfo)(hDev.get(), &info) != SAR_OK)
        return false;
    const char *failedIn = nullptr;
    return auth::authenticateDevice(hDev.get(), info, &failedIn) == SAR_OK;
}
