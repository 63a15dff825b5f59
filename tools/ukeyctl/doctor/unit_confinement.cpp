// The unit's confinement rebuilt in doctor's child: the daemon's namespaces joined and writable executable memory
// denied (PR_SET_MDWE, or a seccomp filter where the kernel lacks it).
#include "unit_confinement.h"

#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/mdwe.h"

namespace ukeyctl {
namespace {

// Reads errno when called, so it must run before any other call that could change errno;
// joinNamespace and denyWriteExecute are ordered around this.
QString errnoText(const char *what)
{
    return QLatin1String(what) + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
}

// The link's target names the namespace, so two processes in the same namespace give equal
// strings.
QString nsLink(const QString &pid, const char *kind)
{
    return QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/ns/") + QLatin1String(kind)).symLinkTarget();
}

// Comparing the links first means a namespace the child already shares needs no open or setns;
// otherwise the namespace file is opened and setns is given the expected type, so the kernel
// refuses a file of another kind.
QString joinNamespace(pid_t pid, const char *kind, int type)
{
    const QString target = QString::number(pid);
    if (nsLink(target, kind) == nsLink(QStringLiteral("self"), kind))
        return QString(); // already there
    const QByteArray path =
        QFile::encodeName(QStringLiteral("/proc/") + target + QStringLiteral("/ns/") + QLatin1String(kind));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errnoText(path.constData());
    const int joined = ::setns(fd, type);
    // close() can overwrite errno, so it is saved here and restored before errnoText reads it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return joined == 0 ? QString() : errnoText("setns");
}

// The offset of the low 32 bits of a system call's third argument.
constexpr unsigned kThirdArgument =
    offsetof(struct seccomp_data, args) + 2 * sizeof(__u64) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

// What systemd's MemoryDenyWriteExecute= filter refuses with EPERM: memory
// mapped writable and executable at once, memory made executable later, and
// shared memory attached executable.
QString installWriteExecuteFilter()
{
#ifdef __NR_pkey_mprotect
    const __u32 pkeyMprotect = __NR_pkey_mprotect;
#else
    // Where the headers lack pkey_mprotect, the second test repeats the mprotect number and so
    // adds nothing.
    const __u32 pkeyMprotect = __NR_mprotect;
#endif
    // SECCOMP_RET_ERRNO carries the errno in its low bits: the call fails with EPERM and the
    // process goes on.
    const __u32 refuse = SECCOMP_RET_ERRNO | EPERM;
    // Jump offsets count instructions after the jump, so adding a statement shifts every target.
    // mmap: mask the prot argument with WRITE|EXEC and refuse only when both bits remain
    // (READ|WRITE|EXEC is refused, READ|EXEC allowed). mprotect and pkey_mprotect: refuse any
    // EXEC. shmat: refuse SHM_EXEC. Only the low 32 bits of the argument are read. Any other call
    // reaches the last allow.
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kThirdArgument),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, PROT_WRITE | PROT_EXEC),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PROT_WRITE | PROT_EXEC, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mprotect, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pkeyMprotect, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kThirdArgument),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, PROT_EXEC),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PROT_EXEC, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_shmat, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kThirdArgument),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, SHM_EXEC),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SHM_EXEC, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length is the number of instructions, not bytes.
    struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // The kernel accepts a filter from a process without CAP_SYS_ADMIN only once no_new_privs is
    // set. Once set, it cannot be cleared and is inherited.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0)
        return errnoText("PR_SET_NO_NEW_PRIVS");
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0L, 0L) != 0)
        return errnoText("PR_SET_SECCOMP");
    return QString();
}

} // namespace

// IPC is joined before mount, and the first failure stops the walk, so a mount failure leaves the
// IPC namespace already joined.
QString joinNamespacesOf(pid_t pid)
{
    QString failure = joinNamespace(pid, "ipc", CLONE_NEWIPC);
    if (failure.isEmpty())
        failure = joinNamespace(pid, "mnt", CLONE_NEWNS);
    return failure;
}

// The kernel setting is tried first. Only when prctl refuses it is the filter installed, and if
// both fail, both reasons are returned joined by a comma.
QString denyWriteExecute(QString *how)
{
    if (::prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0L, 0L, 0L) == 0) {
        *how = QStringLiteral("PR_SET_MDWE");
        return QString();
    }
    // Captured now, because the filter's prctl calls would overwrite errno.
    const QString noMdwe = errnoText("PR_SET_MDWE");
    const QString noFilter = installWriteExecuteFilter();
    if (!noFilter.isEmpty())
        return noMdwe + QStringLiteral(", ") + noFilter;
    *how = QStringLiteral("a system call filter");
    // how is written only on success; on failure the caller's string is left as it was.
    return QString();
}

} // namespace ukeyctl
