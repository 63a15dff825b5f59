// Ways in which vendors' token libraries depart from the standard, each a
// switch of the simulated library: while a quirk is on, every process's
// library behaves that way. The switches live in $SKFSIM_DIR/quirks and are
// read at every call, like the fault rules.
#ifndef SKFSIM_QUIRKS_H
#define SKFSIM_QUIRKS_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace skfsim {

enum class Quirk {
    ExtendedDevInfo414,       // DEVINFO with vendor fields after Reserved: 414 bytes written
    AlignedDevInfo296,        // DEVINFO with natural alignment: DevAuthAlgId at 212, 296 bytes
    ShortDevInfo286,          // an older, shorter DEVINFO: 286 bytes written
    ListRefusedWithInDataLen, // a list that does not fit: SAR_INDATALENERR, nothing written
    StaleFirstName,           // SKF_EnumDev lists a reader that cannot be connected first
    Ulong64,                  // built for a 64-bit ULONG: 8 bytes through every ULONG pointer
    ListWithoutFinalEmpty,    // name lists without the final empty name
    SizeWithoutLastNul,       // list sizes that leave out the last NUL
    SizeZeroWhenEmpty,        // an empty list: size 0, nothing written
};

struct QuirkInfo {
    Quirk quirk;
    const char *name; // as the tool takes it, "extended-devinfo-414"
};

// Every quirk, in the order the tool lists them.
const std::vector<QuirkInfo> &allQuirks();
std::optional<Quirk> parseQuirk(std::string_view name);
const char *quirkName(Quirk quirk);

// The name the stale-first-name quirk lists before the tokens: no token can
// have it (token names never start with '.').
constexpr char kStaleReaderName[] = ".stale-reader";

std::string quirkFilePath(const std::string &dir);
// Missing file: no quirk. False with *error for a file that cannot be read or parsed.
bool loadQuirks(const std::string &dir, std::set<Quirk> &quirks, std::string *error);
bool setQuirk(const std::string &dir, Quirk quirk, bool on, std::string *error);

// Whether the quirk is on in $SKFSIM_DIR; a corrupt file turns none on.
bool quirkIsOn(Quirk quirk);

// A ULONG that the caller hands over by pointer, read and written as the
// library's build has it: 4 bytes, or 8 while ulong64 is on (a value that
// does not fit 32 bits then reads as the largest that does).
uint32_t readUlongArgument(const uint32_t *pointer);
void writeUlongArgument(uint32_t *pointer, uint32_t value);

} // namespace skfsim

#endif
