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
// Where a line carries a text the helper sent (its confinement, the loader's
// error, the names the library lacks), the text follows this label, escaped
// and capped (src/skf/helper_words.h): "token library PATH cannot be
// loaded: its helper reports: TEXT". It is the helper's report, which the
// library can forge, not the daemon's finding.
constexpr char kHelperReports[] = "its helper reports: ";
// Standard error, about the library's helper process (src/skf/helper_*.cpp).
// Each start: "token library PATH runs in process PID: CONFINEMENT; its
// /proc status: Uid 998, CapEff 0000000000000000, NoNewPrivs 1, Seccomp 2",
// CONFINEMENT being what the daemon put around the process before its exec
// ("user lirn-ukey-skf, no capabilities, no new privileges, landlock ABI 6
// (writes only to ...), seccomp (an allow-list of system calls)", skf/helper_fence.h),
// and when a wall could not be put up "token library process PID is not
// fully confined: WHAT". Both are news, not complaints. Nothing the helper
// says of itself is in them.
constexpr char kRunsInProcess[] = " runs in process ";
constexpr char kProcStatus[] = "; its /proc status: ";
constexpr char kNotFullyConfined[] = " is not fully confined: ";
// No helper runs as root: "token library PATH: its process is not started as
// root: this system has no user lirn-ukey-skf; create it with ...; no token
// is counted" (or "this daemon may not become the user lirn-ukey-skf ..."),
// once for as long as it lasts.
constexpr char kNotStartedAsRoot[] = ": its process is not started as root: ";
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
// The library's layout as the helper measured it (src/skf/library_layout.cpp),
// news like the start of a helper: "token library PATH runs in process PID
// with this layout: DEVINFO N bytes written, 32-bit ULONG, name lists FORMS".
// Written once the first SKF_GetDevInfo has answered (its N stands), and
// again whenever a name list shows a form not named yet (at most 8 codes of
// a short buffer refused are named). N: how far the library wrote into
// the DEVINFO buffer (294 for the standard record; 230 when it left Reserved
// alone; at most 1024). FORMS, ", "-separated, in this order, those met:
// "ended by an empty name", "without the final empty name", "sized with the
// final NUL", "sized without the final NUL", "sized 0 when empty", "sized
// otherwise", "a short buffer refused with CODE" (CODE as a trace line has
// it, in decimal; the list was asked again with the whole buffer).
constexpr char kWithLayout[] = " with this layout: ";
constexpr char kDevInfoWritten[] = "DEVINFO ";
constexpr char kThirtyTwoBitUlong[] = "32-bit ULONG";
constexpr char kNameLists[] = "name lists ";
// A library that wrote 8 bytes through a ULONG pointer is refused until the
// daemon restarts: "token library PATH is built for a 64-bit ULONG (SKF_X
// wrote 8 bytes where this system's ULONG has 4): it is not used until the
// driver restarts; the token's presence is withdrawn".
constexpr char kBuiltForWideUlong[] = " is built for a 64-bit ULONG";
// Device authentication failed and DevAuthAlgId looks laid out with natural
// alignment: "token library PATH lays out DEVINFO with natural alignment:
// DevAuthAlgId reads 0x04010000 at offset 210 but SGD_SM4_ECB (0x00000401)
// at 212; SKF_SetSymmKey failed with 167772163; the driver needs the library
// built for the byte-packed record".
constexpr char kAlignedDevInfo[] = " lays out DEVINFO with natural alignment: ";
// What the helper's system call filter refused the library, once per kind
// and place for as long as the daemon runs: "token library WHERE WHAT:
// refused", WHERE "SKF_X" (the entry point being called), "while loading" or
// "between calls" (a thread of the library's own); WHAT "opened an IPv4
// socket", "opened an IPv6 socket", "opened a socket of family AF_PACKET
// (17)" (or "of family 77" for one without a name here), "set up an
// io_uring", "made a system call of another ABI". News, like the start of a
// helper: the call itself goes on and answers what the library makes of
// the error (EACCES for a socket, ENOSYS for the others).
constexpr char kRefused[] = ": refused";
// The daemon names at most 64 kinds and places of refusal: "token library
// process has reported 64 kinds of refusal, the most the driver names: a
// helper that reports another is stopped as one that answered out of form".
// Written once, when the 64th is named.
constexpr char kRefusalsFull[] = "token library process has reported ";
constexpr char kRefusalsFullEnd[] =
    " kinds of refusal, the most the driver names: a helper that reports another is stopped as one that answered "
    "out of form";
constexpr char kWhileLoading[] = "while loading";
constexpr char kBetweenCalls[] = "between calls";
constexpr char kOpened[] = " opened ";
constexpr char kSetUpIoUring[] = " set up an io_uring";
constexpr char kOtherAbi[] = " made a system call of another ABI";
constexpr char kMadeSystemCall[] = " made the system call ";
constexpr char kOpenedNetlink[] = " opened a netlink socket of protocol ";
constexpr char kStartedProcess[] = " started a process of its own";
} // namespace loader_lines
