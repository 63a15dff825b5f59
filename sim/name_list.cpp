#include "name_list.h"

#include "text.h"

#include <cstring>

namespace skfsim {
namespace {

// Escaped names joined by commas (a comma in a name is escaped too).
std::string journalNames(const std::vector<std::string> &names)
{
    std::string joined;
    for (const std::string &name : names) {
        if (!joined.empty())
            joined.push_back(',');
        for (const char c : escapeBytes(name))
            joined += c == ',' ? std::string("\\x2c") : std::string(1, c);
    }
    return joined;
}

} // namespace

ULONG fillNameList(const std::vector<std::string> &names, LPSTR buffer, ULONG *size,
                   JournalLine::Fields &out)
{
    std::string list;
    for (const std::string &name : names) {
        list += name;
        list.push_back('\0');
    }
    list.push_back('\0');
    const ULONG given = *size;
    *size = static_cast<ULONG>(list.size());
    out.number("size", list.size()).text("names", journalNames(names));
    if (!buffer)
        return SAR_OK;
    if (given < list.size())
        return SAR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, list.data(), list.size());
    return SAR_OK;
}

} // namespace skfsim
