// The checks that come before the work of every call on a handle: is the
// handle live, is its token still there (the same insertion of it), is the
// token locked by another connection. Each returns an SKF code.
#ifndef SKFSIM_ACCESS_H
#define SKFSIM_ACCESS_H

#include "registry.h"
#include "token_state.h"

#include "skf.h"

#include <functional>
#include <mutex>

namespace skfsim {

// How long a call waits for a token that another connection has locked.
constexpr uint32_t kLockedDeviceWaitMs = 10000;

struct DeviceAccess {
    std::unique_lock<std::mutex> lock; // of the registry, held while the call works
    uintptr_t device = 0;
    Connection *connection = nullptr;
    Token token; // as read at this call
};

struct ApplicationAccess {
    DeviceAccess device;
    OpenApplication *application = nullptr;
    Application *app = nullptr; // in device.token
};

struct KeyAccess {
    DeviceAccess device;
    SessionKey *key = nullptr;
};

// Whether a call waits while another connection holds the token's lock.
// Calls that only release handles never wait.
enum class LockPolicy { Wait, NoWait };

ULONG accessDevice(const void *hDev, DeviceAccess &access, LockPolicy policy = LockPolicy::Wait);
ULONG accessApplication(const void *hApp, ApplicationAccess &access);
// The connection an open application handle belongs to; null for an unknown handle.
void *deviceOfApplication(const void *hApp);
ULONG accessKey(const void *hKey, KeyAccess &access, LockPolicy policy = LockPolicy::Wait);

// Changes the connection's token under the directory lock. change() returns
// an SKF code and sets changed when the token must be written back. The
// token is refused (SAR_DEVICE_REMOVED) when it is no longer the one the
// connection was made to.
using TokenChange = std::function<ULONG(Token &token, bool &changed)>;
ULONG changeToken(Connection &connection, const TokenChange &change);

} // namespace skfsim

#endif
