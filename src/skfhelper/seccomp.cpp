// No socket but netlink: a seccomp filter that lets socket() create only
// AF_NETLINK sockets (udev's device monitor) and fails every other family
// with EACCES: no network, no bus connection, no syslog socket. System calls
// of another ABI than this program's (x32 on x86_64, 32-bit compatibility
// calls) fail with ENOSYS, so that none of them reaches around the check;
// so does io_uring_setup, whose rings could create sockets as well.
#include "confinement.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

// The machine numbers and audit architectures that older headers lack.
#ifndef EM_LOONGARCH
#define EM_LOONGARCH 258
#endif
#ifndef AUDIT_ARCH_LOONGARCH64
#define AUDIT_ARCH_LOONGARCH64 (EM_LOONGARCH | __AUDIT_ARCH_64BIT | __AUDIT_ARCH_LE)
#endif
#ifndef AUDIT_ARCH_MIPSEL64
#define AUDIT_ARCH_MIPSEL64 (EM_MIPS | __AUDIT_ARCH_64BIT | __AUDIT_ARCH_LE)
#endif

#if defined(__x86_64__) && defined(__LP64__)
#define HELPER_AUDIT_ARCH AUDIT_ARCH_X86_64
#define HELPER_X32_SYSCALL_BIT 0x40000000u
#elif defined(__aarch64__)
#define HELPER_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__mips__) && defined(__MIPSEL__) && defined(_ABI64) && _MIPS_SIM == _ABI64
#define HELPER_AUDIT_ARCH AUDIT_ARCH_MIPSEL64
#elif defined(__loongarch64)
#define HELPER_AUDIT_ARCH AUDIT_ARCH_LOONGARCH64
#endif

namespace skfhelper {
namespace {

#ifdef HELPER_AUDIT_ARCH

// The low 32 bits of a system call's argument: socket()'s family is an int.
constexpr unsigned argumentLow(int index)
{
    return unsigned(offsetof(seccomp_data, args) + index * sizeof(uint64_t)) +
           (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4u : 0u);
}

constexpr uint32_t kRefused = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
constexpr uint32_t kNoSocket = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);

const sock_filter kFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, HELPER_AUDIT_ARCH, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, kRefused),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef HELPER_X32_SYSCALL_BIT
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, HELPER_X32_SYSCALL_BIT, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, kRefused),
#endif
#ifdef __NR_io_uring_setup
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, kRefused),
#endif
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(0)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, kNoSocket),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

#endif

} // namespace

void refuseSockets(Confinement &confinement)
{
#ifdef HELPER_AUDIT_ARCH
    sock_fprog program{};
    program.len = sizeof kFilter / sizeof kFilter[0];
    program.filter = const_cast<sock_filter *>(kFilter);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        confinement.missing(std::string("seccomp: ") + strerror(errno));
        return;
    }
    confinement.holds("seccomp (no sockets but netlink)");
#else
    confinement.missing("seccomp: no filter for this architecture");
#endif
}

} // namespace skfhelper
