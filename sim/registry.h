// The handles of one process: connections, open applications and session
// keys. Handles come from one counter and are never reused in a process.
#ifndef SKFSIM_REGISTRY_H
#define SKFSIM_REGISTRY_H

#include "file_descriptor.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace skfsim {

constexpr size_t kMaxKeysPerConnection = 16;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// A token's exclusive-use lock (LockDev): an flock on a file beside the token
// file, so it holds between processes and is dropped when its holder dies.
class DeviceLock
{
public:
    // Takes the lock, waiting at most timeoutMs (kWaitForever: no limit).
    static std::optional<DeviceLock> acquire(const std::string &dir, const std::string &token, uint32_t timeoutMs);
    // True while any connection (any process) holds the token's lock.
    static bool heldByAnyone(const std::string &dir, const std::string &token);

private:
    explicit DeviceLock(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

using Block = std::array<uint8_t, 16>;

struct Connection {
    std::string dir;
    std::string tokenName;
    std::string instance;   // of the token connected to
    uint64_t insertion = 0; // of the token connected to
    bool removed = false;   // the token went away: every later call fails
    bool authenticated = false;
    std::optional<Block> challenge; // last random of 8 or 16 bytes, zero-padded
    std::optional<DeviceLock> deviceLock;
};

struct OpenApplication {
    uintptr_t device = 0;
    std::string appId;
};

struct SessionKey {
    enum class Operation { None, Encrypt, Decrypt };
    uintptr_t device = 0;
    Block key{};
    Operation operation = Operation::None;
    uint32_t padding = 0;
};

class Registry
{
public:
    static Registry &instance();

    std::mutex &mutex() { return mutex_; }

    // All of the below expect mutex() to be held.
    uintptr_t add(Connection connection);
    uintptr_t add(OpenApplication application);
    uintptr_t add(SessionKey key);
    Connection *connection(const void *handle);
    OpenApplication *application(const void *handle);
    SessionKey *key(const void *handle);
    size_t keyCount(uintptr_t device) const;
    // Ends a connection with its applications and keys.
    bool removeConnection(const void *handle);
    bool removeApplication(const void *handle);
    bool removeKey(const void *handle);

private:
    uintptr_t nextHandle();

    std::mutex mutex_;
    uintptr_t lastHandle_ = 0;
    std::map<uintptr_t, Connection> connections_;
    std::map<uintptr_t, OpenApplication> applications_;
    std::map<uintptr_t, SessionKey> keys_;
};

inline uintptr_t handleValue(const void *handle)
{
    return reinterpret_cast<uintptr_t>(handle);
}

inline void *toHandle(uintptr_t value)
{
    return reinterpret_cast<void *>(value);
}

} // namespace skfsim

#endif
