// Byte and text helpers shared by the simulated token library and the skfsim tool.
#ifndef SKFSIM_TEXT_H
#define SKFSIM_TEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skfsim {

// Lower-case hex of the given bytes.
std::string toHex(std::string_view bytes);
std::string toHex(const uint8_t *data, size_t size);

// Decodes an even-length hex string (either case); nullopt on any other character.
std::optional<std::string> fromHex(std::string_view hex);

// Printable ASCII (0x21..0x7E) stays as it is; every other byte, the space and
// the backslash become \xNN. Used for names in token files and the journal.
std::string escapeBytes(std::string_view bytes);
std::optional<std::string> unescapeBytes(std::string_view text);

// Unsigned number in decimal or 0x-hex, within max; nullopt otherwise.
std::optional<uint64_t> parseNumber(std::string_view text, uint64_t max);

// Length of a C string, reading at most cap + 1 bytes: a result above cap means "too long".
size_t boundedLength(const char *text, size_t cap);

// "0x" followed by 8 upper-case hex digits.
std::string hex32(uint32_t value);

// JSON string literal (quotes included); bytes that are not valid UTF-8 are
// written as \u00NN so the output always parses.
std::string jsonString(std::string_view bytes);

} // namespace skfsim

#endif
