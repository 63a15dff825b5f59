// Owners of SKF handles: each handle is closed by its owner's destructor at
// the latest, so no path can leak one.
#pragma once

#include "skf/skf.h"

namespace skf {

template <typename Closer>
class Handle
{
public:
    Handle() = default;
    ~Handle() { close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&other) noexcept : h(other.h) { other.h = nullptr; }
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            close();
            h = other.h;
            other.h = nullptr;
        }
        return *this;
    }

    HANDLE get() const { return h; }
    explicit operator bool() const { return h != nullptr; }

    // Where the library writes a new handle; the owner must be empty.
    HANDLE *receive() { return &h; }

    void close()
    {
        if (h) {
            Closer::close(h);
            h = nullptr;
        }
    }

private:
    HANDLE h = nullptr;
};

// SKF_DisConnectDev, with its trace line.
struct DisconnectDevice {
    static void close(HANDLE h);
};
// SKF_CloseApplication; its result is not looked at and not traced.
struct CloseApplication {
    static void close(HANDLE h);
};
// SKF_CloseHandle, with its trace line.
struct CloseKey {
    static void close(HANDLE h);
};

using DeviceHandle = Handle<DisconnectDevice>;
using ApplicationHandle = Handle<CloseApplication>;
using KeyHandle = Handle<CloseKey>;

} // namespace skf
