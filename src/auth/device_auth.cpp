// Device authentication: the token's challenge, encrypted under the device
// authentication key with the algorithm the token names, handed back to it.
#include "auth/secret.h"
#include "service/driver_service.h"
#include "skf/library_layout.h"
#include "skf/skf_call.h"

namespace {
const unsigned char kDevAuthKey[16] = {'7', '3', '0', '6', '1', '5', '8', '2',
                                       '4', '9', '6', '1', '7', '3', '0', '2'};
}

// The key handle is closed on every path once the token has given one: a
// token holds only a few, and a leaked one per login soon exhausts them.
bool LirnUkeyDriverVevovoDbusService::authenticateDevice()
{
    DEVINFO info = {};
    if (SKF(SKF_GetDevInfo)(hDev.get(), &info) != SAR_OK)
        return false;

    WipedBuffer<32> challenge;
    WipedBuffer<32> key;
    WipedBuffer<1024> response;
    if (SKF(SKF_GenRandom)(hDev.get(), challenge.bytes, ULONG(8)) != SAR_OK)
        return false;

    // From here on a failure may come of an algorithm read from the wrong
    // place of a record laid out otherwise: the journal says so.
    const auto failed = [&info](const char *entry, ULONG rc) {
        skf::explainFailedDeviceAuthentication(info, entry, rc);
        return false;
    };
    memcpy(key.bytes, kDevAuthKey, sizeof kDevAuthKey);
    skf::KeyHandle hKey;
    if (const ULONG rc = SKF(SKF_SetSymmKey)(hDev.get(), key.bytes, info.DevAuthAlgId, hKey.receive()); rc != SAR_OK)
        return failed("SKF_SetSymmKey", rc);

    const BLOCKCIPHERPARAM params = {};
    if (const ULONG rc = SKF(SKF_EncryptInit)(hKey.get(), params); rc != SAR_OK)
        return failed("SKF_EncryptInit", rc);

    ULONG length = sizeof response.bytes;
    if (const ULONG rc = SKF(SKF_Encrypt)(hKey.get(), challenge.bytes, ULONG(16), response.bytes, &length);
        rc != SAR_OK)
        return failed("SKF_Encrypt", rc);

    // Exactly 16 bytes go back, whatever length the encryption reported.
    if (const ULONG rc = SKF(SKF_DevAuth)(hDev.get(), response.bytes, ULONG(16)); rc != SAR_OK)
        return failed("SKF_DevAuth", rc);
    return true;
}
