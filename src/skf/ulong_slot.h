// A ULONG handed to the token library by pointer, in 8 bytes whose last 4
// hold a pattern: a library built for a 64-bit ULONG (against a header that
// takes ULONG for unsigned long) writes them too, where a 4-byte ULONG would
// have been overrun. The daemon's helper and ukeyctl's test-load both hand
// the library such slots.
#pragma once

#include "skf/skf.h"

#include <stdint.h>
#include <string.h>

namespace skf {

// The upper half of the 8 bytes behind each ULONG pointer.
constexpr unsigned char kUlongWidthPattern[4] = {0x5A, 0xC3, 0x3C, 0xA5};

class UlongSlot
{
public:
    explicit UlongSlot(ULONG value)
    {
        memcpy(bytes(), &value, sizeof value);
        memcpy(bytes() + sizeof value, kUlongWidthPattern, sizeof kUlongWidthPattern);
    }
    ULONG *pointer() { return reinterpret_cast<ULONG *>(&storage); }
    ULONG value() const
    {
        ULONG value = 0;
        memcpy(&value, &storage, sizeof value);
        return value;
    }
    bool overwrittenPast32Bits() const
    {
        return memcmp(reinterpret_cast<const unsigned char *>(&storage) + sizeof(ULONG), kUlongWidthPattern,
                      sizeof kUlongWidthPattern)
               != 0;
    }

private:
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(&storage); }
    uint64_t storage = 0;
};
static_assert(sizeof(ULONG) + sizeof kUlongWidthPattern == sizeof(uint64_t), "a slot is 8 bytes");

} // namespace skf
