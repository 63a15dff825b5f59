// The process's handle table and the per-token device lock (an advisory lock on a file beside the token's).
#include "registry.h"
#include "store.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

namespace skfsim {
namespace {

// Pause between non-blocking lock attempts in DeviceLock::acquire, so a waiter notices a released
// lock at most about this late.
constexpr auto kLockPollInterval = std::chrono::milliseconds(5);

// One lock file per token in the token directory: dir "/data" and token "t1" give
// "/data/.t1.devlock". The leading '.' is a start that no token name has.
std::string deviceLockPath(const std::string &dir, const std::string &token)
{
    return dir + "/." + token + ".devlock";
}

// Non-blocking flock, retried only when a signal interrupts it. False means the lock is held
// elsewhere, or flock failed for another reason.
bool tryLock(int fd, int operation)
{
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Drops every entry whose device field matches, and serves both applications_ and keys_. erase
// returns the next iterator, so the loop stays valid while it removes entries.
template <typename Map>
void eraseIf(Map &map, uintptr_t device)
{
    for (auto it = map.begin(); it != map.end();) {
        if (it->second.device == device)
            it = map.erase(it);
        else
            ++it;
    }
}

} // namespace

std::optional<DeviceLock> DeviceLock::acquire(const std::string &dir, const std::string &token, uint32_t timeoutMs)
{
    // O_CREAT lets the first locker create the file, which then stays.
    FileDescriptor fd(::open(deviceLockPath(dir, token).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid())
        return std::nullopt;
    giveToDirectoryOwner(fd.get(), dir);
    // With timeoutMs 0 only one attempt is made: it fails, now is already at or past the deadline,
    // and nullopt comes back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!tryLock(fd.get(), LOCK_EX)) {
        if (timeoutMs != kWaitForever && std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kLockPollInterval);
    }
    // The descriptor moves into the lock, so the flock lasts until the DeviceLock is destroyed and
    // its descriptor closed.
    return DeviceLock(std::move(fd));
}

bool DeviceLock::heldByAnyone(const std::string &dir, const std::string &token)
{
    // There is no O_CREAT here, so a probe never creates the file.
    FileDescriptor fd(::open(deviceLockPath(dir, token).c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid())
        return false;                   // never locked
    // A shared probe fails while any exclusive holder exists. That includes this same process
    // holding it through another descriptor, since flock locks belong to open file descriptions.
    return !tryLock(fd.get(), LOCK_SH); // closing fd drops the probe's shared lock
}

Registry &Registry::instance()
{
    static Registry registry;
    return registry;
}

uintptr_t Registry::nextHandle()
{
    // Pre-increment makes the first handle 1, so a handle is never the null pointer.
    return ++lastHandle_;
}

uintptr_t Registry::add(Connection connection)
{
    const uintptr_t handle = nextHandle();
    connections_.emplace(handle, std::move(connection));
    return handle;
}

uintptr_t Registry::add(OpenApplication application)
{
    const uintptr_t handle = nextHandle();
    applications_.emplace(handle, std::move(application));
    return handle;
}

uintptr_t Registry::add(SessionKey key)
{
    const uintptr_t handle = nextHandle();
    keys_.emplace(handle, key);
    return handle;
}

Connection *Registry::connection(const void *handle)
{
    auto it = connections_.find(handleValue(handle));
    return it == connections_.end() ? nullptr : &it->second;
}

OpenApplication *Registry::application(const void *handle)
{
    auto it = applications_.find(handleValue(handle));
    return it == applications_.end() ? nullptr : &it->second;
}

SessionKey *Registry::key(const void *handle)
{
    auto it = keys_.find(handleValue(handle));
    return it == keys_.end() ? nullptr : &it->second;
}

// Linear scan over every session key in the process.
size_t Registry::keyCount(uintptr_t device) const
{
    size_t count = 0;
    for (const auto &entry : keys_)
        count += entry.second.device == device ? 1 : 0;
    return count;
}

bool Registry::removeConnection(const void *handle)
{
    const uintptr_t device = handleValue(handle);
    // The handle value of a connection is what its applications and keys store as device, so the
    // same number selects them below.
    if (connections_.erase(device) == 0)
        return false;
    eraseIf(applications_, device);
    eraseIf(keys_, device);
    return true;
}

bool Registry::removeApplication(const void *handle)
{
    return applications_.erase(handleValue(handle)) != 0;
}

bool Registry::removeKey(const void *handle)
{
    return keys_.erase(handleValue(handle)) != 0;
}

} // namespace skfsim
