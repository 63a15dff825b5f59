// What the loader writes about the token library, shared with the tools that
// read it back from the journal.
#pragma once

namespace loader_lines {
// Standard output, before the library is opened: "LoadSKF, exePath=<path>".
constexpr char kStart[] = "LoadSKF, exePath=";
// Syslog, when the library does not open.
constexpr char kOpenFailed[] = "lirn-ukey-driver-vevovo   dlopen   so  faild";
// Standard error: every line about the library starts "token library <path> ".
constexpr char kComplaint[] = "token library ";
} // namespace loader_lines
