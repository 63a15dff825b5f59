/*
 * Runs a program as the daemon's systemd unit does, in the two respects that
 * decide whether its files and its token library can be used: as root
 * without capabilities (CapabilityBoundingSet= empty), and without memory
 * that becomes executable (MemoryDenyWriteExecute=yes).
 * usage: unit_like PROGRAM [ARG...]; exits 125 when it cannot set this up.
 */
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "host/mdwe.h"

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
    /* With an empty bounding set, root gains no capability at the exec. */
    for (long cap = 0; prctl(PR_CAPBSET_READ, cap, 0L, 0L, 0L) >= 0; ++cap) {
        if (prctl(PR_CAPBSET_DROP, cap, 0L, 0L, 0L) != 0) {
            perror("unit_like: PR_CAPBSET_DROP");
            return 125;
        }
    }
    execv(argv[1], argv + 1);
    perror("unit_like: exec");
    return 127;
}
