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
// Standard error, about the library's helper process (src/skf/library_helper.cpp).
// Each start: "token library PATH runs in process PID: CONFINEMENT", and when
// a confinement could not be applied "token library process PID is not fully
// confined: WHAT". Both are news, not complaints.
constexpr char kRunsInProcess[] = " runs in process ";
constexpr char kNotFullyConfined[] = " is not fully confined: ";
// Its failures, each ending "... the token's presence withdrawn" or "... no
// token is counted":
// "token library call SKF_X has not returned after 15 s: its process is stopped ..."
constexpr char kStalled[] = "token library call ";
constexpr char kStalledAfter[] = " has not returned after ";
// "token library process died in SKF_X: killed by signal 11 (Segmentation fault); ..."
constexpr char kDiedIn[] = "token library process died in ";
// "token library process died between calls: killed by signal 11 (...); ..."
constexpr char kDiedBetweenCalls[] = "token library process died between calls: ";
// "token library process answered SKF_X with a malformed reply: ..."
constexpr char kAnsweredMalformed[] = "token library process answered ";
constexpr char kMalformedReply[] = " with a malformed reply";
// "token library PATH has not loaded after 15 s: its process is stopped; ..."
constexpr char kNotLoadedAfter[] = " has not loaded after ";
// "token library PATH: its process died while loading: HOW; no token is counted"
constexpr char kDiedWhileLoading[] = ": its process died while loading: ";
// So many failures stop new helpers for a while: "token library process
// failed 3 times within 300 s: no new one is started for 300 s; ..."
constexpr char kBackOff[] = "token library process failed ";
} // namespace loader_lines
