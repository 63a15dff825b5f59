// The helper's identity at work: the daemon's capabilities narrowed at start, made effective only in the child, and
// the child's change to the helper's user and group before exec.
#include "skf/helper_identity.h"
#include "skf/local_accounts.h"

#include <errno.h>
#include <linux/capability.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace skf {
namespace {

constexpr uint32_t bit(int capability)
{
    return uint32_t(1) << capability; // every capability here is below 32
}

constexpr uint32_t kKept = bit(CAP_SETUID) | bit(CAP_SETGID) | bit(CAP_KILL);

struct Capabilities {
    __user_cap_data_struct words[2] = {};
};

bool readCapabilities(Capabilities &caps)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, caps.words) == 0;
}

bool writeCapabilities(const Capabilities &caps)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, caps.words) == 0;
}

// Makes the capabilities of mask (those permitted) effective in the calling
// thread, or none of them when mask is 0.
bool setEffective(uint32_t mask)
{
    Capabilities caps;
    if (!readCapabilities(caps))
        return false;
    caps.words[0].effective = caps.words[0].permitted & mask;
    caps.words[1].effective = 0;
    return writeCapabilities(caps);
}

} // namespace

HelperIdentity helperIdentity()
{
    HelperIdentity identity;
    if (!localUser(kHelperUser, identity.uid, identity.gid))
        return identity;
    Capabilities caps;
    const uint32_t needed = bit(CAP_SETUID) | bit(CAP_SETGID);
    const bool mayChange = readCapabilities(caps) && (caps.words[0].permitted & needed) == needed;
    identity.found = mayChange && identity.uid != 0 && identity.gid != 0;
    return identity;
}

void keepOnlyHelperCapabilities()
{
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    Capabilities caps;
    if (!readCapabilities(caps))
        return;
    caps.words[0].permitted &= kKept;
    caps.words[0].effective = caps.words[0].permitted & bit(CAP_KILL);
    caps.words[0].inheritable = 0;
    caps.words[1] = {};
    writeCapabilities(caps);
}

int becomeHelperIdentity(const HelperIdentity &identity)
{
    // Raw system calls: glibc's wrappers would try to change every thread of
    // the parent's, which this child does not have.
    setEffective(bit(CAP_SETUID) | bit(CAP_SETGID));
    const gid_t groups[] = {identity.gid};
    if (syscall(SYS_setgroups, 1, groups) != 0 || syscall(SYS_setresgid, identity.gid, identity.gid, identity.gid) != 0
        || syscall(SYS_setresuid, identity.uid, identity.uid, identity.uid) != 0)
        return errno;
    // Leaving uid 0 clears every capability; make sure of it.
    Capabilities caps;
    if (!readCapabilities(caps))
        return errno;
    for (const __user_cap_data_struct &word : caps.words)
        if (word.permitted || word.effective || word.inheritable)
            return EPERM;
    return 0;
}

} // namespace skf
