// Writing name lists into the caller's buffer as SKF_EnumDev and SKF_EnumApplication return them, quirks included.
#include "name_list.h"

#include "quirks.h"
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

ULONG fillNameList(const std::vector<std::string> &names, LPSTR buffer, ULONG *size, JournalLine::Fields &out)
{
    std::string list;
    for (const std::string &name : names) {
        list += name;
        list.push_back('\0');
    }
    if (!quirkIsOn(Quirk::ListWithoutFinalEmpty))
        list.push_back('\0');
    if (names.empty() && quirkIsOn(Quirk::SizeZeroWhenEmpty))
        list.clear();
    // The size the library asks for and reports; one short of what it writes
    // when it leaves the last NUL out.
    ULONG needed = static_cast<ULONG>(list.size());
    if (needed > 0 && quirkIsOn(Quirk::SizeWithoutLastNul))
        --needed;
    const ULONG given = readUlongArgument(size);
    if (buffer && given < needed && quirkIsOn(Quirk::ListRefusedWithInDataLen))
        return SAR_INDATALENERR;
    writeUlongArgument(size, needed);
    out.number("size", needed).text("names", journalNames(names));
    if (!buffer)
        return SAR_OK;
    if (given < needed)
        return SAR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, list.data(), list.size());
    return SAR_OK;
}

} // namespace skfsim
