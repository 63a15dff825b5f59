// Preparing the helper's walls before the fork, and putting them up in the
// vforked child with system calls alone.
#include "skf/helper_fence.h"

#include "skf/syscall_allow_list.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace skf {

// Builds the landlock ruleset and takes the before-exec allow-list, then points program at
// filter's own storage, so program is only good while this same object and its filter stay
// unchanged.
void prepareHelperFence(HelperFence &fence, const std::vector<std::string> &tokenNodes)
{
    buildLandlockRuleset(fence.landlock, tokenNodes);
    fence.filter = tokenLibraryFilter(FilterUse::BeforeExec);
    fence.program.len = (unsigned short)fence.filter.size();
    fence.program.filter = fence.filter.data();
}

int fenceNoNewPrivileges()
{
    // Gives 0 or errno, so the vfork child writes nothing but errno; no new privileges is also
    // what lets a thread without CAP_SYS_ADMIN install the seccomp filter afterwards.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 ? 0 : errno;
}

int fenceLandlock(const HelperFence &fence)
{
    // A negative fd means no ruleset could be built; that counts as 0 here, and fenceApplied
    // reports it from landlock.missing instead.
    return fence.landlock.fd < 0 ? 0 : enforceLandlockRuleset(fence.landlock.fd);
}

int fenceSeccomp(const HelperFence &fence)
{
    // An empty filter is not a failed step: fenceApplied sees the empty filter itself and says so.
    if (fence.filter.empty())
        return 0;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fence.program, 0, 0) == 0 ? 0 : errno;
}

// Reads each outcome beside what was prepared: held steps go into the returned list joined by ",
// "; missing or failed ones are appended to unconfined after what it already holds, joined by ";
// ".
std::string fenceApplied(const HelperFence &fence, const FenceOutcome &outcome, std::string &unconfined)
{
    std::string applied;
    const auto holds = [&applied](const std::string &what) { applied += (applied.empty() ? "" : ", ") + what; };
    const auto lacks = [&unconfined](const std::string &why) { unconfined += (unconfined.empty() ? "" : "; ") + why; };
    if (outcome.noNewPrivileges == 0)
        holds("no new privileges");
    else
        lacks(std::string("no new privileges: ") + strerror(outcome.noNewPrivileges));
    if (fence.landlock.fd < 0)
        lacks(fence.landlock.missing);
    else if (outcome.landlock != 0)
        lacks("landlock: " + confinementReason(outcome.landlock));
    else {
        holds("landlock ABI " + std::to_string(fence.landlock.abi) + " (writes only to " + fence.landlock.where + ")");
        // Landlock can hold and still lack some rules, so this one step may add to both lists.
        if (!fence.landlock.missing.empty())
            lacks(fence.landlock.missing);
    }
    if (fence.filter.empty())
        lacks("seccomp: no filter for this architecture");
    else if (outcome.seccomp == EINVAL)
        // qemu-user answers every PR_SET_SECCOMP so: a filter would bind
        // the emulator's own calls, not the program's.
        lacks("seccomp: not supported under emulation");
    else if (outcome.seccomp != 0)
        lacks("seccomp: " + confinementReason(outcome.seccomp));
    else
        holds("seccomp (an allow-list of system calls)");
    return applied;
}

// Reads the status file in 4096-byte chunks until 64 KiB are held, then takes each key's first
// value: "Uid:\t998\t998\t998\t998" gives "Uid 998". Keys are only matched after a newline, and an
// unreadable file or absent key yields nothing for it.
std::string procStatusFacts(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string status;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 && status.size() < 65536)
        status.append(buffer, size_t(got));
    close(fd);
    std::string facts;
    for (const char *key : {"Uid", "CapEff", "NoNewPrivs", "Seccomp"}) {
        const std::string prefix = std::string("\n") + key + ":";
        const size_t at = status.find(prefix);
        if (at == std::string::npos)
            continue;
        size_t from = status.find_first_not_of(" \t", at + prefix.size());
        const size_t end = status.find_first_of("\t\n", from);
        if (from == std::string::npos || end == std::string::npos)
            continue;
        facts += (facts.empty() ? "" : ", ") + std::string(key) + " " + status.substr(from, end - from);
    }
    return facts;
}

} // namespace skf
