// Hex, escaping, number parsing and bounded string lengths for the simulated token and skfsim.
#include "text.h"

#include <cstdio>
#include <cstring>

namespace skfsim {
namespace {

// Output hex is always lowercase, while hexValue also accepts uppercase input.
const char kHexDigits[] = "0123456789abcdef";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isPlainByte(unsigned char c)
{
    // Printable ASCII except backslash; space, controls and bytes from 0x7F up are all escaped.
    return c >= 0x21 && c <= 0x7E && c != '\\';
}

// Length of the UTF-8 sequence starting at text[i], 0 when it is not valid.
size_t utf8SequenceLength(std::string_view text, size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    if (lead < 0x80)
        return 1;
    // C0, C1 and F5 to FF are refused as lead bytes; each following byte only has to match
    // 10xxxxxx, e.g. E2 82 AC gives 3.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // A sequence cut off by the end of the text counts as invalid.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

} // namespace

std::string toHex(const uint8_t *data, size_t size)
{
    std::string out;
    out.reserve(size * 2);
    // Byte 0xAB becomes "ab", high nibble first.
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kHexDigits[data[i] >> 4]);
        out.push_back(kHexDigits[data[i] & 0x0F]);
    }
    return out;
}

std::string toHex(std::string_view bytes)
{
    return toHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::optional<std::string> fromHex(std::string_view hex)
{
    // Odd lengths are refused, so every pair maps to exactly one byte.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

std::string escapeBytes(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (isPlainByte(byte)) {
            out.push_back(c);
            continue;
        }
        // A space becomes "\x20", so "a b" escapes to "a\x20b".
        out += "\\x";
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
    }
    return out;
}

std::optional<std::string> unescapeBytes(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            // Raw bytes that escapeBytes would have escaped are refused, so only escaped text is
            // accepted.
            if (!isPlainByte(c))
                return std::nullopt;
            out.push_back(text[i]);
            continue;
        }
        // Four characters must remain from i, for example "\x4F"; this stops reads past the end.
        if (text.size() < i + 4 || text[i + 1] != 'x')
            return std::nullopt;
        const int high = hexValue(text[i + 2]);
        const int low = hexValue(text[i + 3]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
        i += 3;
    }
    return out;
}

std::optional<uint64_t> parseNumber(std::string_view text, uint64_t max)
{
    int base = 10;
    // The 0x prefix counts only when at least one digit follows, so "0x" alone is parsed as
    // decimal and rejected.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = hexValue(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        // Checked before multiplying, so nothing overflows: with max 255, value 25 and digit 6
        // gives (255-6)/10 = 24 < 25 and is refused, while digit 5 gives 25 and 255 is accepted.
        if (value > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

size_t boundedLength(const char *text, size_t cap)
{
    // Reads at most cap+1 bytes, so a result above cap means too long: with cap 8, a 20-byte
    // string returns 9.
    return strnlen(text, cap + 1);
}

std::string hex32(uint32_t value)
{
    char buffer[16];
    // 255 prints as "0x000000FF"; ten characters plus the terminator fit in the buffer.
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    return buffer;
}

std::string jsonString(std::string_view bytes)
{
    std::string out = "\"";
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const size_t length = utf8SequenceLength(bytes, i);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            // Valid multibyte sequences are copied whole and i jumps past them; 0x7F passes
            // through unescaped.
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

} // namespace skfsim
