// Fuzz target: the label of a device information record, on records of any
// content (input shorter than the record leaves the rest zero). The label is
// the Label field up to its first NUL, all 32 bytes when there is none, and
// never anything of the fields around it.
#include "fuzz_check.h"
#include "skf/name_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(&info, data, std::min(size, sizeof info));

    const std::string label = skf::labelText(info);
    FUZZ_REQUIRE(label.size() <= sizeof info.Label);
    FUZZ_REQUIRE(label.find('\0') == std::string::npos);
    FUZZ_REQUIRE(std::memcmp(label.data(), info.Label, label.size()) == 0);
    FUZZ_REQUIRE(label.size() == sizeof info.Label || info.Label[label.size()] == '\0');
    return 0;
}
