// The device authentication's six token calls, shared by the daemon's
// dialogues and ukeyctl check-library.
#include "auth/device_authentication.h"

#include "skf/handles.h"
#include "skf/library_layout.h"
#include "skf/skf_call.h"

#include <string.h>

namespace auth {

namespace {

const unsigned char kDevAuthKey[16] = {'7', '3', '0', '6', '1', '5', '8', '2', '4', '9', '6', '1', '7', '3', '0', '2'};

// Wipes a fixed buffer when it goes out of scope.
template <size_t N>
struct Wiped {
    unsigned char bytes[N] = {};
    ~Wiped() { explicit_bzero(bytes, N); }
};

} // namespace

// The key handle is closed on every path once the token has given one: a
// token holds only a few, and a leaked one per login soon exhausts them.
ULONG authenticateDevice(DEVHANDLE device, const DEVINFO &info, const char **failedIn)
{
    Wiped<32> challenge;
    Wiped<32> key;
    Wiped<1024> response;
    *failedIn = "SKF_GenRandom";
    if (const ULONG rc = SKF(SKF_GenRandom)(device, challenge.bytes, ULONG(8)); rc != SAR_OK)
        return rc;

    // From here on a failure may come of an algorithm read from the wrong
    // place of a record laid out otherwise: the journal says so.
    const auto failed = [&info, failedIn](const char *entry, ULONG rc) {
        *failedIn = entry;
        skf::explainFailedDeviceAuthentication(info, entry, rc);
        return rc;
    };
    memcpy(key.bytes, kDevAuthKey, sizeof kDevAuthKey);
    skf::KeyHandle hKey;
    if (const ULONG rc = SKF(SKF_SetSymmKey)(device, key.bytes, info.DevAuthAlgId, hKey.receive()); rc != SAR_OK)
        return failed("SKF_SetSymmKey", rc);

    const BLOCKCIPHERPARAM params = {};
    if (const ULONG rc = SKF(SKF_EncryptInit)(hKey.get(), params); rc != SAR_OK)
        return failed("SKF_EncryptInit", rc);

    ULONG length = sizeof response.bytes;
    if (const ULONG rc = SKF(SKF_Encrypt)(hKey.get(), challenge.bytes, ULONG(16), response.bytes, &length);
        rc != SAR_OK)
        return failed("SKF_Encrypt", rc);

    // Exactly 16 bytes go back, whatever length the encryption reported.
    if (const ULONG rc = SKF(SKF_DevAuth)(device, response.bytes, ULONG(16)); rc != SAR_OK)
        return failed("SKF_DevAuth", rc);
    *failedIn = nullptr;
    return SAR_OK;
}

} // namespace auth
