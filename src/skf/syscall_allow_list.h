// The system calls a token library may make, as a seccomp filter: an
// allow-list in the manner of OpenSSH's sandbox for its unprivileged child.
// Memory, threads, files, ioctl, poll, time, unix sockets and the kernel's
// uevents over netlink (libusb's hot-plug) go through; everything else fails
// with an error (ENOSYS: as on a kernel without the call, so that the C
// library falls back where it can, clone3 to clone among them). A process of
// its own is refused (clone without CLONE_THREAD, or with a namespace flag:
// EPERM), and so is every socket but AF_UNIX and netlink's
// NETLINK_KOBJECT_UEVENT (EACCES).
//
// Built twice from the one list. The daemon installs it in the helper's
// child before exec (FilterUse::BeforeExec): refused calls fail with their
// error and execve goes through. The helper adds it again once its SIGSYS
// handler is in place (FilterUse::Reporting): there refused calls trap with
// the same error, so that the helper can report them, and execve is refused
// as well, before the library is loaded. The kernel runs every filter and
// takes the strictest action (a trap before an error), so the helper's
// traps win where both refuse, and nothing traps before the handler exists.
#pragma once

#include <linux/filter.h>
#include <stdint.h>
#include <vector>

namespace skf {

enum class FilterUse {
    BeforeExec, // the daemon's, in the child between vfork and exec
    Reporting,  // the helper's own, with its SIGSYS handler in place
};

// The filter for this program's architecture; empty where it has none
// (an architecture the daemon is not built for).
std::vector<sock_filter> tokenLibraryFilter(FilterUse use);

// A system call of this architecture by name, for a journal line: "unshare";
// null for one not named here.
const char *systemCallName(uint32_t number);

} // namespace skf
