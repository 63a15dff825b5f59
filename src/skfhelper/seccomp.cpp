// The helper's own seccomp filter, on top of the daemon's (both are the
// allow-list of skf/syscall_allow_list.h): here every refusal traps
// (SECCOMP_RET_TRAP, the error in the trap's data), so that the SIGSYS
// handler below can set the system call's result to that error, as a
// refusal by the kernel would, and record what was refused (refusals.h) for
// the daemon's journal. The kernel takes the strictest action of all the
// filters, so these traps win over the daemon's plain errors; before this
// filter, the daemon's alone answers with the error, and nothing traps
// without the handler in place. This filter also refuses execve from now
// on: the library is loaded after it.
//
// The handler cannot be replaced: rt_sigaction on SIGSYS with a new action
// fails with EPERM (asking for the current one works). A library that
// blocks SIGSYS, or a thread started with it blocked, is killed by the
// kernel at its first refusal (a blocked or ignored SIGSYS is forced to its
// default action): the daemon sees a helper that died in a call.
#include "skf/audit_arch.h"
#include "confinement.h"
#include "refusals.h"
#include "skf/syscall_allow_list.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <vector>

namespace skfhelper {
namespace {

#ifdef HELPER_AUDIT_ARCH

// The trapped call's first and third arguments, and its result as the C
// library reads it back, in the registers the kernel restores when the
// handler returns.
#if defined(__x86_64__)
unsigned long firstArgument(const ucontext_t &context)
{
    return context.uc_mcontext.gregs[REG_RDI];
}
unsigned long thirdArgument(const ucontext_t &context)
{
    return context.uc_mcontext.gregs[REG_RDX];
}
void setError(ucontext_t &context, int error)
{
    context.uc_mcontext.gregs[REG_RAX] = -error;
}
#elif defined(__aarch64__)
unsigned long firstArgument(const ucontext_t &context)
{
    return context.uc_mcontext.regs[0];
}
unsigned long thirdArgument(const ucontext_t &context)
{
    return context.uc_mcontext.regs[2];
}
void setError(ucontext_t &context, int error)
{
    context.uc_mcontext.regs[0] = (unsigned long long)(-(long long)error);
}
#elif defined(__mips__)
// v0 holds the error number and a3 says it is one.
unsigned long firstArgument(const ucontext_t &context)
{
    return context.uc_mcontext.gregs[4];
}
unsigned long thirdArgument(const ucontext_t &context)
{
    return context.uc_mcontext.gregs[6];
}
void setError(ucontext_t &context, int error)
{
    context.uc_mcontext.gregs[2] = error;
    context.uc_mcontext.gregs[7] = 1;
}
#elif defined(__loongarch64)
unsigned long firstArgument(const ucontext_t &context)
{
    return context.uc_mcontext.__gregs[4];
}
unsigned long thirdArgument(const ucontext_t &context)
{
    return context.uc_mcontext.__gregs[6];
}
void setError(ucontext_t &context, int error)
{
    context.uc_mcontext.__gregs[4] = (unsigned long long)(-(long long)error);
}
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
    const long call = info->si_syscall;
    if (foreign)
        recordRefusal(RefusalKind::ForeignAbi, 0);
    else if ((call == __NR_socket || call == __NR_socketpair) && uint32_t(firstArgument(registers)) == AF_NETLINK)
        recordRefusal(RefusalKind::Netlink, uint32_t(thirdArgument(registers)));
    else if (call == __NR_socket || call == __NR_socketpair)
        recordRefusal(RefusalKind::Socket, uint32_t(firstArgument(registers)));
    else if (call == __NR_clone && (firstArgument(registers) & CLONE_THREAD) == 0)
        recordRefusal(RefusalKind::ChildProcess, 0);
#ifdef __NR_fork
    else if (call == __NR_fork)
        recordRefusal(RefusalKind::ChildProcess, 0);
#endif
#ifdef __NR_vfork
    else if (call == __NR_vfork)
        recordRefusal(RefusalKind::ChildProcess, 0);
#endif
    else if (call == __NR_io_uring_setup || call == __NR_io_uring_enter || call == __NR_io_uring_register)
        recordRefusal(RefusalKind::IoUring, 0);
    else
        recordRefusal(RefusalKind::SystemCall, uint32_t(call));
    setError(registers, info->si_errno);
    errno = savedErrno;
}

// Before the filter: its traps need the handler in place.
bool handleRefusals(Confinement &confinement)
{
    struct sigaction action {
    };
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

void filterSystemCalls(Confinement &confinement)
{
#ifdef HELPER_AUDIT_ARCH
    if (!handleRefusals(confinement))
        return;
    std::vector<sock_filter> filter = skf::tokenLibraryFilter(skf::FilterUse::Reporting);
    sock_fprog program{};
    program.len = (unsigned short)filter.size();
    program.filter = filter.data();
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        // qemu-user answers EINVAL to every filter.
        confinement.missing(errno == EINVAL ? std::string("seccomp: not supported under emulation")
                                            : std::string("seccomp: ") + strerror(errno));
        return;
    }
    confinement.holds("seccomp (an allow-list of system calls, refusals reported; no execve)");
#else
    confinement.missing("seccomp: no filter for this architecture");
#endif
}

} // namespace skfhelper
