// Name lists and the DEVINFO label decoded from the library's buffers, never read past their size.
#include "skf/name_list.h"

#include <string.h>

namespace skf {

std::vector<std::string> parseNameList(const char *buffer, size_t size)
{
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < size && buffer[pos] != '\0') {
        const size_t length = strnlen(buffer + pos, size - pos);
        names.emplace_back(buffer + pos, length);
        pos += length + 1;
    }
    return names;
}

std::string labelText(const DEVINFO &info)
{
    return std::string(info.Label, strnlen(info.Label, sizeof info.Label));
}

} // namespace skf
