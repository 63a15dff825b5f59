/*
 * Runs a program as a kernel without PR_SET_MDWE (before 6.3) runs it, in
 * that one respect: prctl(PR_SET_MDWE, ...) fails with EINVAL for it and for
 * every process it starts, so that they take whatever way they have of
 * refusing writable executable memory without it.
 * usage: without_mdwe PROGRAM [ARG...] (PROGRAM looked up on PATH); exits
 * 125 when it cannot set this up.
 */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/mdwe.h"

/* The low 32 bits of a system call's first argument. */
#define FIRST_ARGUMENT (offsetof(struct seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0))

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: without_mdwe PROGRAM [ARG...]\n");
        return 125;
    }
    /* The tests run programs of this machine's own architecture only, so
     * the filter does not look at seccomp_data.arch. */
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, FIRST_ARGUMENT),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_MDWE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {sizeof program / sizeof program[0], program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0
        || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0L, 0L) != 0) {
        perror("without_mdwe: seccomp filter");
        return 125;
    }
    execvp(argv[1], argv + 1);
    perror("without_mdwe: exec");
    return 127;
}
