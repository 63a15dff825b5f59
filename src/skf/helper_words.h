// The helper's words in the daemon's journal: a text the helper sent (and so,
// for all the daemon knows, the token library) is written escaped, capped and
// labelled as the helper's report, never as the daemon's own finding.
#pragma once

#include <stddef.h>
#include <string>

namespace skf {

// The most of a helper's text one journal line carries, escaped.
constexpr size_t kMaxHelperWords = 512;

// The text with every byte outside printable ASCII, and the backslash,
// escaped as OpenSSH's strnvis does it for the log: "\n", "\r", "\t", "\\",
// others "\xNN". A text whose escaped form runs past kMaxHelperWords is cut
// before an escape would be split, and ends "...(cut)". Never holds a line
// end, nor anything a terminal or the journal would take as one.
std::string escapedHelperWords(const std::string &text);

// The label, then the escaped text: "its helper reports: TEXT"
// (loader_lines::kHelperReports).
std::string helperWords(const std::string &text);

} // namespace skf
