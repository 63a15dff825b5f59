/*
 * Runs a program as the daemon's systemd unit does, in the respects that
 * decide whether its files and its token library can be used: as root whose
 * only capabilities are CAP_SETUID, CAP_SETGID and CAP_KILL, which come as
 * ambient ones (CapabilityBoundingSet= and AmbientCapabilities= of the
 * three, SecureBits=noroot-locked), and without memory that becomes
 * executable (MemoryDenyWriteExecute=yes).
 * usage: unit_like PROGRAM [ARG...]; exits 125 when it cannot set this up.
 */
#include <linux/capability.h>
#include <linux/securebits.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/mdwe.h"

static const int kept[] = {CAP_SETUID, CAP_SETGID, CAP_KILL};

static int isKept(long cap)
{
    for (unsigned i = 0; i < sizeof kept / sizeof kept[0]; ++i)
        if (kept[i] == cap)
            return 1;
    return 0;
}

/* The kept capabilities inheritable, so that they may be made ambient. */
static int inheritKept(void)
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2];
    if (syscall(SYS_capget, &header, data) != 0)
        return -1;
    data[0].inheritable = 0;
    data[1].inheritable = 0;
    for (unsigned i = 0; i < sizeof kept / sizeof kept[0]; ++i)
        data[0].inheritable |= 1u << kept[i];
    return (int)syscall(SYS_capset, &header, data);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: unit_like PROGRAM [ARG...]\n");
        return 125;
    }
    if (prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0L, 0L, 0L) != 0) {
        perror("unit_like: PR_SET_MDWE");
        return 125;
    }
    /* Root gains nothing at the exec but the ambient capabilities. */
    if (prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0L, 0L, 0L) != 0) {
        perror("unit_like: PR_SET_SECUREBITS");
        return 125;
    }
    if (inheritKept() != 0) {
        perror("unit_like: capset");
        return 125;
    }
    for (unsigned i = 0; i < sizeof kept / sizeof kept[0]; ++i) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, (long)kept[i], 0L, 0L) != 0) {
            perror("unit_like: PR_CAP_AMBIENT_RAISE");
            return 125;
        }
    }
    for (long cap = 0; prctl(PR_CAPBSET_READ, cap, 0L, 0L, 0L) >= 0; ++cap) {
        if (!isKept(cap) && prctl(PR_CAPBSET_DROP, cap, 0L, 0L, 0L) != 0) {
            perror("unit_like: PR_CAPBSET_DROP");
            return 125;
        }
    }
    execv(argv[1], argv + 1);
    perror("unit_like: exec");
    return 127;
}
