// The quirk switches: their names, the file that holds them, and the reads the library makes of them at each call.
#include "quirks.h"

#include "store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace skfsim {
namespace {

constexpr char kQuirkFileName[] = "quirks";
constexpr char kQuirkMagic[] = "skfsim-quirks 1";

bool parseQuirkFile(const std::string &content, std::set<Quirk> &quirks)
{
    return parseEntryLines(content, kQuirkMagic, [&](const std::string &line) {
        // Each line after the header must be "quirk " and a name from the table; an unknown name
        // rejects the line, and a repeated one collapses in the set.
        if (line.compare(0, 6, "quirk ") != 0)
            return false;
        const auto quirk = parseQuirk(std::string_view(line).substr(6));
        if (quirk)
            quirks.insert(*quirk);
        return bool(quirk);
    });
}

std::string serializeQuirks(const std::set<Quirk> &quirks)
{
    std::string out = std::string(kQuirkMagic) + "\n";
    // Written in table order rather than set order, so the same set always gives the same file.
    for (const QuirkInfo &info : allQuirks())
        if (quirks.count(info.quirk))
            out += std::string("quirk ") + info.name + "\n";
    return out + "end\n";
}

} // namespace

const std::vector<QuirkInfo> &allQuirks()
{
    // A quirk missing from this table cannot be parsed, gets "" from quirkName, and is dropped by
    // serializeQuirks when the file is next written.
    static const std::vector<QuirkInfo> table = {
        {Quirk::ExtendedDevInfo414, "extended-devinfo-414"},
        {Quirk::AlignedDevInfo296, "aligned-devinfo-296"},
        {Quirk::ShortDevInfo286, "short-devinfo-286"},
        {Quirk::ListRefusedWithInDataLen, "list-refused-with-indatalen"},
        {Quirk::StaleFirstName, "stale-first-name"},
        {Quirk::Ulong64, "ulong64"},
        {Quirk::ListWithoutFinalEmpty, "list-without-final-empty"},
        {Quirk::SizeWithoutLastNul, "size-without-last-nul"},
        {Quirk::SizeZeroWhenEmpty, "size-zero-when-empty"},
    };
    return table;
}

std::optional<Quirk> parseQuirk(std::string_view name)
{
    for (const QuirkInfo &info : allQuirks())
        if (name == info.name)
            return info.quirk;
    return std::nullopt;
}

const char *quirkName(Quirk quirk)
{
    for (const QuirkInfo &info : allQuirks())
        if (info.quirk == quirk)
            return info.name;
    return "";
}

std::string quirkFilePath(const std::string &dir)
{
    return dir + "/" + kQuirkFileName;
}

bool loadQuirks(const std::string &dir, std::set<Quirk> &quirks, std::string *error)
{
    return loadOptionalFile(quirkFilePath(dir), "quirk file", quirks, parseQuirkFile, error);
}

bool setQuirk(const std::string &dir, Quirk quirk, bool on, std::string *error)
{
    if (!ensureDirectory(dir, error))
        return false;
    // The same locked read, change and atomic write as setFaultRule, so concurrent setters do not
    // drop each other's switches.
    DirectoryLock lock(dir);
    if (!lock.held(error))
        return false;
    std::set<Quirk> quirks;
    if (!loadQuirks(dir, quirks, error))
        return false;
    if (on)
        quirks.insert(quirk);
    else
        quirks.erase(quirk);
    return writeFileAtomically(quirkFilePath(dir), serializeQuirks(quirks), error);
}

bool quirkIsOn(Quirk quirk)
{
    std::set<Quirk> quirks;
    // The file is read again at every call with no cache, so a change applies from the next call
    // on; an unreadable or corrupt file turns every quirk off.
    return loadQuirks(directoryFromEnvironment(), quirks, nullptr) && quirks.count(quirk) != 0;
}

uint32_t readUlongArgument(const uint32_t *pointer)
{
    // With Ulong64 the caller's variable is taken as 8 bytes, read by memcpy to skip alignment
    // needs; a value above UINT32_MAX clamps, e.g. 0x100000000 reads as 0xFFFFFFFF.
    if (!quirkIsOn(Quirk::Ulong64))
        return *pointer;
    uint64_t wide = 0;
    std::memcpy(&wide, pointer, sizeof wide);
    return wide > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wide);
}

void writeUlongArgument(uint32_t *pointer, uint32_t value)
{
    if (!quirkIsOn(Quirk::Ulong64)) {
        *pointer = value;
        return;
    }
    // All 8 bytes are written, zero-extended, so the upper half of the caller's 64-bit variable is
    // cleared too.
    const uint64_t wide = value;
    std::memcpy(pointer, &wide, sizeof wide);
}

} // namespace skfsim
