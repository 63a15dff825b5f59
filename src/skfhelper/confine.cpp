#include "confinement.h"

#include <errno.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Drops the bounding set (where this process may: it needs CAP_SETPCAP), the
// ambient set, then the effective, permitted and inheritable sets. A process
// that holds none already (the daemon's unit gives it none) does not ask.
void dropCapabilities(Confinement &confinement)
{
    for (int capability = 0; prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability)
        if (prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1)
            prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);   // EPERM without CAP_SETPCAP: harmless
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);

    __user_cap_data_struct data[2] = {};
    if (!readCapabilities(data)) {
        confinement.missing(std::string("capabilities: ") + strerror(errno));
        return;
    }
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

} // namespace

Confinement confine()
{
    Confinement confinement;
    dropCapabilities(confinement);
    noNewPrivileges(confinement);
    restrictWrites(confinement);
    refuseSockets(confinement);
    return confinement;
}

} // namespace skfhelper
