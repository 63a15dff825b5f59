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
// Standard error, when a token call has not returned within its bound, the
// driver's last line before it exits with a failure:
// "token library call SKF_EnumDev has not returned after 15 s: the token's
// presence is withdrawn and the driver exits"
constexpr char kStalled[] = "token library call ";
constexpr char kStalledAfter[] = " has not returned after ";
constexpr char kStalledEnd[] = " s: the token's presence is withdrawn and the driver exits";
} // namespace loader_lines
