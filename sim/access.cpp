// The checks before every call on a handle: the handle live, its token still the same insertion, and the device lock
// waited for when another connection holds it.
#include "access.h"

#include "store.h"

#include <chrono>
#include <thread>

namespace skfsim {
namespace {

// How often the device lock is polled while waiting.
constexpr auto kLockPollInterval = std::chrono::milliseconds(5);

bool isSameInsertion(const Connection &connection, const Token &token)
{
    // A token counts as the same insertion only while it is plugged and both its instance and
    // insertion counters match those the connection recorded.
    return token.plugged && token.instance == connection.instance && token.insertion == connection.insertion;
}

ULONG markRemoved(Connection &connection)
{
    // Authentication, challenge and device lock all go. From then on accessDevice stops at its
    // removed check without loading the token.
    connection.removed = true;
    connection.authenticated = false;
    connection.challenge.reset();
    connection.deviceLock.reset();
    return SAR_DEVICE_REMOVED;
}

// Waits, with the registry unlocked, until no other connection holds the
// token's lock. Returns SAR_TIMEOUTERR if that takes too long.
ULONG waitForDeviceLock(DeviceAccess &access, const void *hDev)
{
    // Copies are taken before the registry mutex is released, because the Connection can be closed
    // meanwhile; the pointer is cleared so it is not used while unlocked.
    const std::string dir = access.connection->dir;
    const std::string token = access.connection->tokenName;
    access.connection = nullptr;
    access.lock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockedDeviceWaitMs);
    bool locked = DeviceLock::heldByAnyone(dir, token);
    while (locked && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kLockPollInterval);
        locked = DeviceLock::heldByAnyone(dir, token);
    }
    // The mutex is taken again and the handle looked up afresh, since it may have been closed
    // during the wait.
    access.lock.lock();
    access.connection = Registry::instance().connection(hDev);
    // A lock still held reports a timeout, even if the handle has also gone.
    if (locked)
        return SAR_TIMEOUTERR;
    return access.connection ? SAR_OK : SAR_INVALIDHANDLEERR;
}

} // namespace

ULONG accessDevice(const void *hDev, DeviceAccess &access, LockPolicy policy)
{
    Registry &registry = Registry::instance();
    // The registry mutex stays held in access after return, so the caller's work on the connection
    // is done under it.
    access.lock = std::unique_lock<std::mutex>(registry.mutex());
    access.device = handleValue(hDev);
    access.connection = registry.connection(hDev);
    if (!access.connection)
        return SAR_INVALIDHANDLEERR;
    if (access.connection->removed)
        return SAR_DEVICE_REMOVED;
    // A connection that holds the lock itself does not wait.
    if (policy == LockPolicy::Wait && !access.connection->deviceLock) {
        if (ULONG rc = waitForDeviceLock(access, hDev); rc != SAR_OK)
            return rc;
    }
    // The token is reloaded on every call, so changes written by other connections are seen.
    LoadedToken loaded = TokenStore(access.connection->dir).load(access.connection->tokenName);
    if (loaded.status != LoadedToken::Status::Ok || !isSameInsertion(*access.connection, loaded.token))
        return markRemoved(*access.connection);
    access.token = std::move(loaded.token);
    return SAR_OK;
}

void *deviceOfApplication(const void *hApp)
{
    Registry &registry = Registry::instance();
    // The lock is released on return, before accessDevice takes the same non-recursive mutex
    // again.
    std::lock_guard<std::mutex> lock(registry.mutex());
    const OpenApplication *application = registry.application(hApp);
    return application ? toHandle(application->device) : nullptr;
}

ULONG accessApplication(const void *hApp, ApplicationAccess &access)
{
    Registry &registry = Registry::instance();
    void *device = deviceOfApplication(hApp);
    if (!device)
        return SAR_INVALIDHANDLEERR;
    // accessDevice is called without naming a policy.
    if (ULONG rc = accessDevice(device, access.device); rc != SAR_OK)
        return rc;
    // The handle may have been closed while the call waited for the token.
    access.application = registry.application(hApp);
    if (!access.application)
        return SAR_INVALIDHANDLEERR;
    // The application is found by id in the freshly loaded token; when it is gone, the result is
    // SAR_APPLICATION_NOT_EXISTS.
    access.app = access.device.token.findAppById(access.application->appId);
    return access.app ? SAR_OK : SAR_APPLICATION_NOT_EXISTS;
}

ULONG accessKey(const void *hKey, KeyAccess &access, LockPolicy policy)
{
    Registry &registry = Registry::instance();
    void *device = nullptr;
    {
        // The scope limits the lock to the key lookup, because accessDevice locks the mutex
        // itself.
        std::lock_guard<std::mutex> lock(registry.mutex());
        const SessionKey *key = registry.key(hKey);
        if (!key)
            return SAR_INVALIDHANDLEERR;
        device = toHandle(key->device);
    }
    if (ULONG rc = accessDevice(device, access.device, policy); rc != SAR_OK)
        return rc;
    // The key is looked up again under the lock accessDevice holds, since it may have been closed
    // meanwhile.
    access.key = registry.key(hKey);
    return access.key ? SAR_OK : SAR_INVALIDHANDLEERR;
}

ULONG changeToken(Connection &connection, const TokenChange &change)
{
    ULONG rc = SAR_OK;
    bool sameToken = true;
    // The lambda's result decides whether modify writes the token. A different insertion returns
    // false, so nothing is written.
    const StoreResult result = TokenStore(connection.dir).modify(connection.tokenName, [&](Token &token) {
        sameToken = isSameInsertion(connection, token);
        if (!sameToken)
            return false;
        bool changed = false;
        rc = change(token, changed);
        return changed;
    });
    // A token that is missing, corrupt or replaced counts as removed. An I/O error is a plain
    // failure. Otherwise the change's own code is returned, even when nothing was written.
    if (result == StoreResult::Missing || result == StoreResult::Corrupt || !sameToken)
        return markRemoved(connection);
    if (result == StoreResult::IoError)
        return SAR_FAIL;
    return rc;
}

} // namespace skfsim
