// Device authentication on a connection: the token's challenge, encrypted
// under the device authentication key with the algorithm the token names,
// handed back to it. The daemon runs it before every enrolment, verification
// and reset; ukeyctl check-library runs the same calls to qualify a library.
#pragma once

#include "skf/skf.h"

namespace auth {

// SAR_OK, or the code of the call that failed, whose name goes to *failedIn.
// info is the token's record, read by the caller (SKF_GetDevInfo).
ULONG authenticateDevice(DEVHANDLE device, const DEVINFO &info, const char **failedIn);

} // namespace auth
