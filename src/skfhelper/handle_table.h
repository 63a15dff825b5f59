// The library's handles, kept in the helper: the daemon gets numbers, 1, 2,
// ..., never reused while the helper lives.
#pragma once

#include "skf/skf.h"

#include <stdint.h>
#include <unordered_map>

namespace skfhelper {

class HandleTable
{
public:
    uint64_t add(HANDLE handle)
    {
        const uint64_t id = next++;
        handles[id] = handle;
        return id;
    }
    // The handle numbered id; 0 stands for a null handle, as the daemon would
    // pass it. False for a number never handed out or already closed.
    bool find(uint64_t id, HANDLE &handle) const
    {
        if (id == 0) {
            handle = nullptr;
            return true;
        }
        const auto it = handles.find(id);
        if (it == handles.end())
            return false;
        handle = it->second;
        return true;
    }
    void erase(uint64_t id) { handles.erase(id); }

private:
    std::unordered_map<uint64_t, HANDLE> handles;
    uint64_t next = 1;
};

} // namespace skfhelper
