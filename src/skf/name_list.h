// Decoding what the token library writes into caller buffers.
#pragma once

#include "skf/skf.h"

#include <stddef.h>
#include <string>
#include <vector>

namespace skf {

// Size of the buffers that receive a name list.
constexpr size_t kNameListSize = 512;

// The names of a list written by SKF_EnumDev or SKF_EnumApplication: each
// ended by a NUL, the list ended by an empty name. Never reads past size
// bytes; a last name cut off by the end of the buffer is kept as far as it goes.
std::vector<std::string> parseNameList(const char *buffer, size_t size);

// The Label field of a device information record: its bytes up to the first
// NUL, all 32 of them when there is none.
std::string labelText(const DEVINFO &info);

} // namespace skf
