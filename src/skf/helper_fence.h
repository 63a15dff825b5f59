// The walls the daemon puts around the token library's helper itself, so
// that what holds the helper is the daemon's knowledge and not the helper's
// word: prepared before the fork (the landlock ruleset with its rules, the
// seccomp allow-list as BPF), applied in the child between vfork and exec
// with system calls alone (no new privileges, landlock, seccomp; both of the
// latter survive exec), and told in the daemon's journal line with what
// /proc/PID/status shows of the helper.
#pragma once

#include "skf/landlock_ruleset.h"

#include <linux/filter.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace skf {

struct HelperFence {
    LandlockRuleset landlock;
    std::vector<sock_filter> filter; // empty: no filter for this architecture
    sock_fprog program{};            // points into filter
};

// Before the fork: tokenNodes are the nodes the helper may write.
void prepareHelperFence(HelperFence &fence, const std::vector<std::string> &tokenNodes);

// The steps in the child, in this order, after its identity is taken; each
// 0 or the errno. Only system calls: no allocation, nothing written but
// errno.
int fenceNoNewPrivileges();
int fenceLandlock(const HelperFence &fence);
int fenceSeccomp(const HelperFence &fence);

// What the child could not apply: each step's errno (0: it held).
struct FenceOutcome {
    int noNewPrivileges = 0;
    int landlock = 0;
    int seccomp = 0;
};

// What the daemon applied, comma-separated ("no new privileges, landlock ABI 6
// (writes only to ...), seccomp (an allow-list of system calls)"), and what
// it could not, with why ("; "-separated, into unconfined).
std::string fenceApplied(const HelperFence &fence, const FenceOutcome &outcome, std::string &unconfined);

// What /proc/PID/status shows: "Uid 998, CapEff 0000000000000000,
// NoNewPrivs 1, Seccomp 2"; each field it lacks is left out.
std::string procStatusFacts(pid_t pid);

} // namespace skf
