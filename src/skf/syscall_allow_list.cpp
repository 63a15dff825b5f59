// The allow-list (syscall_allow_list.h) as BPF, one architecture's numbers
// at a time: the C library's headers name the calls each has (arm64 and
// loong64 have no open, poll or fork, only openat, ppoll and clone; mips64's
// n64 calls start at 5000), and a call this architecture lacks is left out.
#include "skf/syscall_allow_list.h"

#include "skf/audit_arch.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>

namespace skf {
namespace {

#ifdef HELPER_AUDIT_ARCH

// Every call the list lets through as it is.
const uint32_t kAllowed[] = {
// Memory.
#ifdef __NR_brk
    __NR_brk,
#endif
#ifdef __NR_mmap
    __NR_mmap,
#endif
#ifdef __NR_munmap
    __NR_munmap,
#endif
#ifdef __NR_mremap
    __NR_mremap,
#endif
#ifdef __NR_mprotect
    __NR_mprotect,
#endif
#ifdef __NR_madvise
    __NR_madvise,
#endif
#ifdef __NR_msync
    __NR_msync,
#endif
#ifdef __NR_mincore
    __NR_mincore,
#endif
#ifdef __NR_mlock
    __NR_mlock,
#endif
#ifdef __NR_mlock2
    __NR_mlock2,
#endif
#ifdef __NR_munlock
    __NR_munlock,
#endif
#ifdef __NR_membarrier
    __NR_membarrier,
#endif
// Threads and their signals (clone is checked apart), the process's own facts.
#ifdef __NR_futex
    __NR_futex,
#endif
#ifdef __NR_set_robust_list
    __NR_set_robust_list,
#endif
#ifdef __NR_set_tid_address
    __NR_set_tid_address,
#endif
#ifdef __NR_rseq
    __NR_rseq,
#endif
#ifdef __NR_sched_yield
    __NR_sched_yield,
#endif
#ifdef __NR_sched_getaffinity
    __NR_sched_getaffinity,
#endif
#ifdef __NR_getcpu
    __NR_getcpu,
#endif
#ifdef __NR_gettid
    __NR_gettid,
#endif
#ifdef __NR_getpid
    __NR_getpid,
#endif
#ifdef __NR_getppid
    __NR_getppid,
#endif
#ifdef __NR_getuid
    __NR_getuid,
#endif
#ifdef __NR_geteuid
    __NR_geteuid,
#endif
#ifdef __NR_getgid
    __NR_getgid,
#endif
#ifdef __NR_getegid
    __NR_getegid,
#endif
#ifdef __NR_getresuid
    __NR_getresuid,
#endif
#ifdef __NR_getresgid
    __NR_getresgid,
#endif
#ifdef __NR_getgroups
    __NR_getgroups,
#endif
#ifdef __NR_uname
    __NR_uname,
#endif
#ifdef __NR_sysinfo
    __NR_sysinfo,
#endif
#ifdef __NR_getrlimit
    __NR_getrlimit,
#endif
#ifdef __NR_prlimit64
    __NR_prlimit64,
#endif
#ifdef __NR_getrusage
    __NR_getrusage,
#endif
#ifdef __NR_umask
    __NR_umask,
#endif
#ifdef __NR_tgkill
    __NR_tgkill,
#endif
#ifdef __NR_tkill
    __NR_tkill,
#endif
#ifdef __NR_kill
    __NR_kill,
#endif
#ifdef __NR_rt_sigaction
    __NR_rt_sigaction,
#endif
#ifdef __NR_rt_sigprocmask
    __NR_rt_sigprocmask,
#endif
#ifdef __NR_rt_sigreturn
    __NR_rt_sigreturn,
#endif
#ifdef __NR_rt_sigsuspend
    __NR_rt_sigsuspend,
#endif
#ifdef __NR_rt_sigtimedwait
    __NR_rt_sigtimedwait,
#endif
#ifdef __NR_sigaltstack
    __NR_sigaltstack,
#endif
#ifdef __NR_restart_syscall
    __NR_restart_syscall,
#endif
#ifdef __NR_exit
    __NR_exit,
#endif
#ifdef __NR_exit_group
    __NR_exit_group,
#endif
#ifdef __NR_arch_prctl
    __NR_arch_prctl,
#endif
#ifdef __NR_set_thread_area
    __NR_set_thread_area,
#endif
#ifdef __NR_cacheflush
    __NR_cacheflush,
#endif
#ifdef __NR_prctl
    __NR_prctl,
#endif
#ifdef __NR_capget
    __NR_capget,
#endif
#ifdef __NR_capset
    __NR_capset,
#endif
// Files (landlock decides which may be written).
#ifdef __NR_open
    __NR_open,
#endif
#ifdef __NR_openat
    __NR_openat,
#endif
#ifdef __NR_close
    __NR_close,
#endif
#ifdef __NR_close_range
    __NR_close_range,
#endif
#ifdef __NR_read
    __NR_read,
#endif
#ifdef __NR_write
    __NR_write,
#endif
#ifdef __NR_readv
    __NR_readv,
#endif
#ifdef __NR_writev
    __NR_writev,
#endif
#ifdef __NR_pread64
    __NR_pread64,
#endif
#ifdef __NR_pwrite64
    __NR_pwrite64,
#endif
#ifdef __NR_preadv
    __NR_preadv,
#endif
#ifdef __NR_pwritev
    __NR_pwritev,
#endif
#ifdef __NR_lseek
    __NR_lseek,
#endif
#ifdef __NR_fstat
    __NR_fstat,
#endif
#ifdef __NR_stat
    __NR_stat,
#endif
#ifdef __NR_lstat
    __NR_lstat,
#endif
#ifdef __NR_newfstatat
    __NR_newfstatat,
#endif
#ifdef __NR_statx
    __NR_statx,
#endif
#ifdef __NR_fstatfs
    __NR_fstatfs,
#endif
#ifdef __NR_statfs
    __NR_statfs,
#endif
#ifdef __NR_access
    __NR_access,
#endif
#ifdef __NR_faccessat
    __NR_faccessat,
#endif
#ifdef __NR_faccessat2
    __NR_faccessat2,
#endif
#ifdef __NR_readlink
    __NR_readlink,
#endif
#ifdef __NR_readlinkat
    __NR_readlinkat,
#endif
#ifdef __NR_getdents
    __NR_getdents,
#endif
#ifdef __NR_getdents64
    __NR_getdents64,
#endif
#ifdef __NR_fcntl
    __NR_fcntl,
#endif
#ifdef __NR_dup
    __NR_dup,
#endif
#ifdef __NR_dup2
    __NR_dup2,
#endif
#ifdef __NR_dup3
    __NR_dup3,
#endif
#ifdef __NR_pipe
    __NR_pipe,
#endif
#ifdef __NR_pipe2
    __NR_pipe2,
#endif
#ifdef __NR_ftruncate
    __NR_ftruncate,
#endif
#ifdef __NR_fallocate
    __NR_fallocate,
#endif
#ifdef __NR_fadvise64
    __NR_fadvise64,
#endif
#ifdef __NR_fsync
    __NR_fsync,
#endif
#ifdef __NR_fdatasync
    __NR_fdatasync,
#endif
#ifdef __NR_flock
    __NR_flock,
#endif
#ifdef __NR_getcwd
    __NR_getcwd,
#endif
#ifdef __NR_chdir
    __NR_chdir,
#endif
#ifdef __NR_fchdir
    __NR_fchdir,
#endif
#ifdef __NR_unlink
    __NR_unlink,
#endif
#ifdef __NR_unlinkat
    __NR_unlinkat,
#endif
#ifdef __NR_mkdir
    __NR_mkdir,
#endif
#ifdef __NR_mkdirat
    __NR_mkdirat,
#endif
#ifdef __NR_rename
    __NR_rename,
#endif
#ifdef __NR_renameat
    __NR_renameat,
#endif
#ifdef __NR_renameat2
    __NR_renameat2,
#endif
#ifdef __NR_rmdir
    __NR_rmdir,
#endif
#ifdef __NR_fchmod
    __NR_fchmod,
#endif
#ifdef __NR_eventfd
    __NR_eventfd,
#endif
#ifdef __NR_eventfd2
    __NR_eventfd2,
#endif
// Waiting: poll, select, epoll, timers, time.
#ifdef __NR_poll
    __NR_poll,
#endif
#ifdef __NR_ppoll
    __NR_ppoll,
#endif
#ifdef __NR_select
    __NR_select,
#endif
#ifdef __NR_pselect6
    __NR_pselect6,
#endif
#ifdef __NR_epoll_create
    __NR_epoll_create,
#endif
#ifdef __NR_epoll_create1
    __NR_epoll_create1,
#endif
#ifdef __NR_epoll_ctl
    __NR_epoll_ctl,
#endif
#ifdef __NR_epoll_wait
    __NR_epoll_wait,
#endif
#ifdef __NR_epoll_pwait
    __NR_epoll_pwait,
#endif
#ifdef __NR_epoll_pwait2
    __NR_epoll_pwait2,
#endif
#ifdef __NR_timerfd_create
    __NR_timerfd_create,
#endif
#ifdef __NR_timerfd_settime
    __NR_timerfd_settime,
#endif
#ifdef __NR_timerfd_gettime
    __NR_timerfd_gettime,
#endif
#ifdef __NR_timer_create
    __NR_timer_create,
#endif
#ifdef __NR_timer_settime
    __NR_timer_settime,
#endif
#ifdef __NR_timer_gettime
    __NR_timer_gettime,
#endif
#ifdef __NR_timer_getoverrun
    __NR_timer_getoverrun,
#endif
#ifdef __NR_timer_delete
    __NR_timer_delete,
#endif
#ifdef __NR_clock_gettime
    __NR_clock_gettime,
#endif
#ifdef __NR_clock_getres
    __NR_clock_getres,
#endif
#ifdef __NR_clock_nanosleep
    __NR_clock_nanosleep,
#endif
#ifdef __NR_nanosleep
    __NR_nanosleep,
#endif
#ifdef __NR_gettimeofday
    __NR_gettimeofday,
#endif
#ifdef __NR_time
    __NR_time,
#endif
#ifdef __NR_getitimer
    __NR_getitimer,
#endif
#ifdef __NR_setitimer
    __NR_setitimer,
#endif
#ifdef __NR_alarm
    __NR_alarm,
#endif
// Sockets once made (socket and socketpair are checked apart).
#ifdef __NR_connect
    __NR_connect,
#endif
#ifdef __NR_bind
    __NR_bind,
#endif
#ifdef __NR_getsockname
    __NR_getsockname,
#endif
#ifdef __NR_getpeername
    __NR_getpeername,
#endif
#ifdef __NR_sendto
    __NR_sendto,
#endif
#ifdef __NR_sendmsg
    __NR_sendmsg,
#endif
#ifdef __NR_recvfrom
    __NR_recvfrom,
#endif
#ifdef __NR_recvmsg
    __NR_recvmsg,
#endif
#ifdef __NR_setsockopt
    __NR_setsockopt,
#endif
#ifdef __NR_getsockopt
    __NR_getsockopt,
#endif
#ifdef __NR_shutdown
    __NR_shutdown,
#endif
// Randomness.
#ifdef __NR_getrandom
    __NR_getrandom,
#endif
// Walls of its own on top: they only take away.
#ifdef __NR_seccomp
    __NR_seccomp,
#endif
#ifdef __NR_landlock_create_ruleset
    __NR_landlock_create_ruleset,
#endif
#ifdef __NR_landlock_add_rule
    __NR_landlock_add_rule,
#endif
#ifdef __NR_landlock_restrict_self
    __NR_landlock_restrict_self,
#endif
};

// Flags of clone that make a namespace of the child's own.
constexpr uint32_t kNamespaceFlags =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// The low 32 bits of a system call's argument: ints, and clone's flags (the
// kernel reads only those of the legacy call).
constexpr uint32_t argument(int index)
{
    return uint32_t(offsetof(seccomp_data, args) + index * sizeof(uint64_t))
           + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4u : 0u);
}
constexpr uint32_t argumentHigh(int index)
{
    return uint32_t(offsetof(seccomp_data, args) + index * sizeof(uint64_t))
           + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 0u : 4u);
}

class Program
{
public:
    explicit Program(FilterUse use) : use_(use) {}

    void load(uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void loadNumber() { load(offsetof(seccomp_data, nr)); }
    void ret(uint32_t action) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    void refuse(int error)
    {
        ret((use_ == FilterUse::Reporting ? SECCOMP_RET_TRAP : SECCOMP_RET_ERRNO)
            | (uint32_t(error) & SECCOMP_RET_DATA));
    }
    void allow() { ret(SECCOMP_RET_ALLOW); }
    // Skips the next instruction when the accumulator equals value.
    void ifEqualSkip(uint32_t value) { code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0)); }
    // Skips the next instruction unless the accumulator equals value.
    void unlessEqualSkip(uint32_t value) { code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1)); }
    // Skips the next instruction unless the accumulator has a bit of mask.
    void unlessAnySkip(uint32_t mask) { code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 0, 1)); }
    // Skips the next instruction (or count) when the accumulator has a bit of mask.
    void ifAnySkip(uint32_t mask) { ifAnySkipBlock(mask, 1); }
    void ifAnySkipBlock(uint32_t mask, uint8_t count)
    {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, count, 0));
    }
    // Skips count instructions unless the accumulator equals value.
    void unlessEqualSkipBlock(uint32_t value, uint8_t count)
    {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, count));
    }
    void andWith(uint32_t mask) { code_.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask)); }
    std::vector<sock_filter> take() { return std::move(code_); }

private:
    FilterUse use_;
    std::vector<sock_filter> code_;
};

// A call allowed outright.
void allowCall(Program &p, uint32_t number)
{
    p.unlessEqualSkip(number);
    p.allow();
}

// socket(family, type, protocol) and socketpair: AF_UNIX; netlink only for
// the kernel's uevents (socketpair has no netlink).
void checkSocket(Program &p, uint32_t number, bool netlink)
{
    p.unlessEqualSkipBlock(number, netlink ? 8 : 4);
    p.load(argument(0));
    p.unlessEqualSkip(AF_UNIX);
    p.allow();
    if (netlink) {
        p.unlessEqualSkipBlock(AF_NETLINK, 3);
        p.load(argument(2));
        p.unlessEqualSkip(NETLINK_KOBJECT_UEVENT);
        p.allow();
    }
    p.refuse(EACCES);
}

// clone(flags, ...): a thread of this process, in its namespaces. The C
// library makes a process of its own for posix_spawn, system and popen with
// every signal blocked (CLONE_VM | CLONE_VFORK): a trap then would kill the
// helper, so the helper's filter refuses that one with the plain error,
// unreported, and traps only the others (fork).
void checkClone(Program &p, FilterUse use)
{
    const bool reporting = use == FilterUse::Reporting;
    p.unlessEqualSkipBlock(__NR_clone, reporting ? 8 : 6);
    p.load(argument(0));
    if (reporting) {
        p.ifAnySkipBlock(CLONE_THREAD, 3);
        p.unlessAnySkip(CLONE_VFORK);
        p.ret(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    } else {
        p.ifAnySkip(CLONE_THREAD);
    }
    p.refuse(EPERM);
    p.unlessAnySkip(kNamespaceFlags);
    p.refuse(EPERM);
    p.allow();
}

// clone3(args, size): its flags are out of a filter's reach. The C library
// tries it first for every thread, with every signal blocked, and falls
// back to clone when it is missing: a plain ENOSYS, in both filters, and
// never reported.
void refuseClone3(Program &p)
{
    p.unlessEqualSkip(__NR_clone3);
    p.ret(SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
}

// ioctl(fd, request, ...): every request but those that type into a
// terminal or drive the console.
void checkIoctl(Program &p)
{
    p.unlessEqualSkipBlock(__NR_ioctl, 6);
    p.load(argument(1));
    p.unlessEqualSkip(TIOCSTI);
    p.refuse(EPERM);
    p.unlessEqualSkip(TIOCLINUX);
    p.refuse(EPERM);
    p.allow();
}

// mknod(path, mode, dev) and mknodat(dir, path, mode, dev): a FIFO only,
// where landlock lets the helper make one (a debugger's or valgrind's
// gdbserver's, in a test system's writable directory); no device node.
void checkMknod(Program &p, uint32_t number, int modeArgument)
{
    p.unlessEqualSkipBlock(number, 5);
    p.load(argument(modeArgument));
    p.andWith(S_IFMT);
    p.unlessEqualSkip(S_IFIFO);
    p.allow();
    p.refuse(EPERM);
}

// rt_sigaction(SIGSYS, act != NULL, ...): the helper's handler stays.
// Asking for the current action works.
void keepSigsysHandler(Program &p)
{
    p.unlessEqualSkipBlock(__NR_rt_sigaction, 8);
    p.load(argument(0));
    p.unlessEqualSkipBlock(SIGSYS, 5);
    p.load(argument(1));
    p.unlessEqualSkipBlock(0, 2);
    p.load(argumentHigh(1));
    p.unlessEqualSkip(0);
    p.ret(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)); // a changed action: never a trap
    p.loadNumber();
}

#endif

} // namespace

std::vector<sock_filter> tokenLibraryFilter(FilterUse use)
{
#ifdef HELPER_AUDIT_ARCH
    Program p(use);
    p.load(offsetof(seccomp_data, arch));
    // Another ABI's call (32-bit compatibility) is refused like an unknown one.
    p.ifEqualSkip(HELPER_AUDIT_ARCH);
    p.refuse(ENOSYS);
    p.loadNumber();
#ifdef HELPER_X32_SYSCALL_BIT
    p.unlessAnySkip(HELPER_X32_SYSCALL_BIT);
    p.refuse(ENOSYS);
#endif
    if (use == FilterUse::Reporting)
        keepSigsysHandler(p);
    else
        allowCall(p, __NR_execve);
    checkSocket(p, __NR_socket, true);
    checkSocket(p, __NR_socketpair, false);
    checkClone(p, use);
    refuseClone3(p);
    checkIoctl(p);
#ifdef __NR_mknod
    checkMknod(p, __NR_mknod, 1);
#endif
    checkMknod(p, __NR_mknodat, 2);
    for (uint32_t number : kAllowed)
        allowCall(p, number);
    p.refuse(ENOSYS);
    return p.take();
#else
    (void)use;
    return {};
#endif
}

const char *systemCallName(uint32_t number)
{
    static const struct {
        long number;
        const char *name;
    } named[] = {
#define NAMED(call) {__NR_##call, #call}
#ifdef __NR_fork
        NAMED(fork),
#endif
#ifdef __NR_vfork
        NAMED(vfork),
#endif
        NAMED(clone),
        NAMED(clone3),
        NAMED(unshare),
        NAMED(mknodat),
        NAMED(setns),
        NAMED(add_key),
        NAMED(keyctl),
        NAMED(request_key),
        NAMED(userfaultfd),
        NAMED(process_vm_readv),
        NAMED(process_vm_writev),
        NAMED(ptrace),
        NAMED(bpf),
        NAMED(perf_event_open),
        NAMED(io_uring_setup),
        NAMED(io_uring_enter),
        NAMED(io_uring_register),
        NAMED(mount),
        NAMED(umount2),
        NAMED(personality),
        NAMED(execve),
        NAMED(execveat),
        NAMED(ioctl),
        NAMED(rt_sigaction),
        NAMED(chroot),
        NAMED(pivot_root),
        NAMED(kexec_load),
        NAMED(init_module),
        NAMED(finit_module),
        NAMED(setuid),
        NAMED(setgid),
        NAMED(setresuid),
        NAMED(setresgid),
        NAMED(setgroups),
        NAMED(listen),
        NAMED(accept),
        NAMED(accept4),
        NAMED(wait4),
        NAMED(waitid),
        NAMED(pidfd_open),
        NAMED(pidfd_getfd),
        NAMED(open_by_handle_at),
        NAMED(name_to_handle_at),
        NAMED(openat2),
        NAMED(fsopen),
        NAMED(move_mount),
        NAMED(memfd_create),
        NAMED(kcmp),
        NAMED(shmget),
        NAMED(msgget),
        NAMED(semget),
        NAMED(mq_open),
        NAMED(fchown),
        NAMED(fchownat),
#undef NAMED
    };
    for (const auto &entry : named)
        if (uint32_t(entry.number) == number)
            return entry.name;
    return nullptr;
}

} // namespace skf
