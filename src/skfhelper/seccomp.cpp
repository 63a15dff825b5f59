// No socket but unix and netlink: a seccomp filter that lets socket() create
// only AF_UNIX sockets (a token reader's daemon, such as pcscd at
// /run/pcscd/pcscd.comm) and AF_NETLINK sockets (udev's device monitor), and
// fails every other family with EACCES: no network. System calls of another
// ABI than this program's (x32 on x86_64, 32-bit compatibility calls) fail
// with ENOSYS, so that none of them reaches around the check; so does
// io_uring_setup, whose rings could create sockets as well.
//
// Each refusal traps (SECCOMP_RET_TRAP, the error in the trap's data): the
// SIGSYS handler below sets the system call's result to that error, as a
// refusal by the kernel would, and records what was refused (refusals.h) for
// the daemon's journal. The handler cannot be replaced: rt_sigaction on
// SIGSYS with a new action fails with EPERM (asking for the current one
// works). A library that blocks SIGSYS, or a thread started with it
// blocked, is killed by the kernel at its first refusal (a blocked or
// ignored SIGSYS is forced to its default action): the daemon sees a helper
// that died in a call.
#include "audit_arch.h"
#include "confinement.h"
#include "refusals.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>

namespace skfhelper {
namespace {

#ifdef HELPER_AUDIT_ARCH

// The low and high 32 bits of a system call's 64-bit argument: socket()'s
// family and rt_sigaction's signal are ints, its new action a pointer.
constexpr unsigned argumentLow(int index)
{
    return unsigned(offsetof(seccomp_data, args) + index * sizeof(uint64_t)) +
           (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4u : 0u);
}
constexpr unsigned argumentHigh(int index)
{
    return unsigned(offsetof(seccomp_data, args) + index * sizeof(uint64_t)) +
           (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 0u : 4u);
}

constexpr uint32_t kRefused = SECCOMP_RET_TRAP | (ENOSYS & SECCOMP_RET_DATA);
constexpr uint32_t kNoSocket = SECCOMP_RET_TRAP | (EACCES & SECCOMP_RET_DATA);
constexpr uint32_t kKeepsHandler = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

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
    // rt_sigaction(SIGSYS, act != NULL, ...): the handler stays.
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 0, 7),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(0)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGSYS, 0, 10),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(1)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentHigh(1)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 6, 0),
    BPF_STMT(BPF_RET | BPF_K, kKeepsHandler),
    // socket(family, ...): unix and netlink only.
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 4),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(0)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, kNoSocket),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// The trapped call's first argument, and its result as the C library reads
// it back, in the registers the kernel restores when the handler returns.
#if defined(__x86_64__)
unsigned long firstArgument(const ucontext_t &context) { return context.uc_mcontext.gregs[REG_RDI]; }
void setError(ucontext_t &context, int error) { context.uc_mcontext.gregs[REG_RAX] = -error; }
#elif defined(__aarch64__)
unsigned long firstArgument(const ucontext_t &context) { return context.uc_mcontext.regs[0]; }
void setError(ucontext_t &context, int error) { context.uc_mcontext.regs[0] = (unsigned long long)(-(long long)error); }
#elif defined(__mips__)
// v0 holds the error number and a3 says it is one.
unsigned long firstArgument(const ucontext_t &context) { return context.uc_mcontext.gregs[4]; }
void setError(ucontext_t &context, int error)
{
    context.uc_mcontext.gregs[2] = error;
    context.uc_mcontext.gregs[7] = 1;
}
#elif defined(__loongarch64)
unsigned long firstArgument(const ucontext_t &context) { return context.uc_mcontext.__gregs[4]; }
void setError(ucontext_t &context, int error) { context.uc_mcontext.__gregs[4] = (unsigned long long)(-(long long)error); }
#endif

using helper_protocol::RefusalKind;

// Async-signal-safe: reads the trap's facts, records, sets the result.
void onRefused(int, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    ucontext_t &registers = *static_cast<ucontext_t *>(context);
    bool foreign = info->si_arch != HELPER_AUDIT_ARCH;
#ifdef HELPER_X32_SYSCALL_BIT
    foreign = foreign || (unsigned(info->si_syscall) & HELPER_X32_SYSCALL_BIT) != 0;
#endif
    if (foreign)
        recordRefusal(RefusalKind::ForeignAbi, 0);
    else if (info->si_syscall == __NR_socket)
        recordRefusal(RefusalKind::Socket, uint32_t(firstArgument(registers)));
    else
        recordRefusal(RefusalKind::IoUring, 0);
    setError(registers, info->si_errno);
    errno = savedErrno;
}

// Before the filter: its traps need the handler in place.
bool handleRefusals(Confinement &confinement)
{
    struct sigaction action {};
    action.sa_sigaction = onRefused;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigset_t sigsys;
    sigemptyset(&sigsys);
    sigaddset(&sigsys, SIGSYS);
    if (sigaction(SIGSYS, &action, nullptr) != 0 || sigprocmask(SIG_UNBLOCK, &sigsys, nullptr) != 0) {
        confinement.missing(std::string("seccomp: no SIGSYS handler: ") + strerror(errno));
        return false;
    }
    return true;
}

#endif

} // namespace

void refuseSockets(Confinement &confinement)
{
#ifdef HELPER_AUDIT_ARCH
    if (!handleRefusals(confinement))
        return;
    sock_fprog program{};
    program.len = sizeof kFilter / sizeof kFilter[0];
    program.filter = const_cast<sock_filter *>(kFilter);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        confinement.missing(std::string("seccomp: ") + strerror(errno));
        return;
    }
    confinement.holds("seccomp (no sockets but unix and netlink)");
#else
    confinement.missing("seccomp: no filter for this architecture");
#endif
}

} // namespace skfhelper
