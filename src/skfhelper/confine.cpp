// The helper confining itself before it loads the library: no new privileges, no capabilities, its own user, landlock
// and the system call filter, each step said as held or missing.
#include "confinement.h"
#include "skf/helper_identity.h"

#include <errno.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace skfhelper {
namespace {

// No set-user-ID program or file capability can give this process or its
// children more than it has; landlock and seccomp need it without
// CAP_SYS_ADMIN.
void noNewPrivileges(Confinement &confinement)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        confinement.holds("no new privileges");
    else
        confinement.missing(std::string("no new privileges: ") + strerror(errno));
}

bool readCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool holdsCapabilities(const __user_cap_data_struct (&data)[2])
{
    for (const __user_cap_data_struct &word : data)
        if (word.effective || word.permitted || word.inheritable)
            return true;
    return false;
}

// Drops the bounding set (where this process may: it needs CAP_SETPCAP; the
// helper's user has none, and no new privileges leaves the bounding set
// nothing to give), the ambient set, then the effective, permitted and
// inheritable sets. A process that holds none already (the helper's user)
// does not ask.
void dropCapabilities(Confinement &confinement)
{
    __user_cap_data_struct data[2] = {};
    if (!readCapabilities(data)) {
        confinement.missing(std::string("capabilities: ") + strerror(errno));
        return;
    }
    if (data[0].effective & (1u << CAP_SETPCAP)) {
        for (int capability = 0; prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability)
            prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);

    if (holdsCapabilities(data)) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (syscall(SYS_capset, &header, none) != 0) {
            confinement.missing(std::string("capabilities: ") + strerror(errno));
            return;
        }
    }
    confinement.holds("no capabilities");
}

// The daemon starts the helper under a user of its own, which it names in
// the environment; one left as root (no such user, or a daemon that could
// not change it) is said to be.
void ownUser(Confinement &confinement)
{
    const uid_t uid = getuid();
    if (uid == 0) {
        confinement.missing("own user: runs as root");
        return;
    }
    const char *name = getenv(skf::kHelperUserVariable);
    confinement.holds("user " + (name && *name ? std::string(name) : std::to_string(uid)));
}

} // namespace

Confinement confine(const std::vector<std::string> &tokenNodes)
{
    Confinement confinement;
    ownUser(confinement);
    dropCapabilities(confinement);
    noNewPrivileges(confinement);
    restrictWrites(confinement, tokenNodes);
    filterSystemCalls(confinement);
    return confinement;
}

} // namespace skfhelper
