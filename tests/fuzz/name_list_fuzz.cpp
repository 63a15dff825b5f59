// Fuzz target: the walk over a name list as SKF_EnumDev and SKF_EnumApplication
// write it, on buffers of any content and size. Besides staying inside the
// buffer (the address sanitizer watches that), the names must be exactly the
// buffer's list: non-empty runs of non-NUL bytes, each ended by a NUL or by the
// end of the buffer, back to back from the start, up to the empty name.
#include "fuzz_check.h"
#include "skf/name_list.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *buffer = reinterpret_cast<const char *>(data);
    const std::vector<std::string> names = skf::parseNameList(buffer, size);

    size_t pos = 0;
    for (const std::string &name : names) {
        FUZZ_REQUIRE(!name.empty());
        FUZZ_REQUIRE(name.find('\0') == std::string::npos);
        FUZZ_REQUIRE(pos + name.size() <= size);
        FUZZ_REQUIRE(std::memcmp(buffer + pos, name.data(), name.size()) == 0);
        pos += name.size();
        FUZZ_REQUIRE(pos == size || buffer[pos] == '\0');
        ++pos;
    }
    // The walk stopped at the empty name that ends the list, or at the end.
    FUZZ_REQUIRE(pos >= size || buffer[pos] == '\0');
    return 0;
}
