// Escaping and capping what the helper said before it reaches the journal.
#include "skf/helper_words.h"

#include "skf/loader_lines.h"

#include <stdio.h>

namespace skf {

namespace {

constexpr char kCut[] = "...(cut)";

// One byte as the journal gets it.
std::string escapedByte(unsigned char byte)
{
    switch (byte) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\\': return "\\\\";
    default: break;
    }
    if (byte >= 0x20 && byte < 0x7f)
        return std::string(1, char(byte));
    char escaped[5];
    snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    return escaped;
}

} // namespace

std::string escapedHelperWords(const std::string &text)
{
    std::string out;
    size_t fits = 0; // how much of out leaves room for the cut marker
    for (const char byte : text) {
        out += escapedByte(static_cast<unsigned char>(byte));
        if (out.size() > kMaxHelperWords) {
            out.resize(fits);
            return out + kCut;
        }
        if (out.size() + (sizeof kCut - 1) <= kMaxHelperWords)
            fits = out.size();
    }
    return out;
}

std::string helperWords(const std::string &text)
{
    return loader_lines::kHelperReports + escapedHelperWords(text);
}

} // namespace skf
