// The helper's process: starting it (its program, its own user, its
// environment, and the fence put up in the vfork child before its exec),
// what confines it once it has loaded the library, and its end (reaping,
// stopping, letting an idle one go). Holds the one record of the helper.
#include "skf/library_helper.h"

#include "skf/helper_fence.h"
#include "skf/helper_identity.h"
#include "skf/helper_protocol.h"
#include "skf/helper_state.h"
#include "skf/helper_words.h"
#include "skf/loader_lines.h"
#include "skf/local_accounts.h"
#include "skf/token_nodes.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace skf {

using namespace helper_side;

namespace {

using helper_protocol::kChannelFd;

// The helper next to this program: build/bin/ in a build tree, the libexec
// directory once installed. ukeyctl, installed in bin/, finds it in libexec/.
std::string helperProgram()
{
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = length > 0 ? std::string(self, size_t(length)) : std::string();
    dir = dir.substr(0, dir.rfind('/') + 1);
    const std::string beside = dir + helper_protocol::kProgramName;
#ifdef UKEY_LIBEXEC_FROM_BIN
    const std::string installed = dir + UKEY_LIBEXEC_FROM_BIN + "/" + helper_protocol::kProgramName;
    if (access(beside.c_str(), X_OK) != 0 && access(installed.c_str(), X_OK) == 0)
        return installed;
#endif
    return beside;
}

// How a process ended, in words: "killed by signal 11 (Segmentation fault)".
std::string howItEnded(int status)
{
    char text[128];
    if (WIFSIGNALED(status))
        snprintf(text, sizeof text, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        snprintf(text, sizeof text, "exited with status %d", WEXITSTATUS(status));
    return text;
}

// Why a child could not become the helper, or a wall it could not put up:
// the step and its errno, sent on a close-on-exec pipe that an exec closes.
struct SpawnNote {
    int step;
    int error;
};
enum SpawnStep { kDescriptors, kIdentity, kDeathWithDaemon, kExec, kNoNewPrivileges, kLandlock, kSeccomp };
const char *const kSpawnSteps[] = {"its descriptors", "becoming its own user", "death with the daemon", "exec"};

void note(int report, int step)
{
    const SpawnNote failure{step, errno};
    (void)!write(report, &failure, sizeof failure);
}

[[noreturn]] void failSpawn(int report, int step)
{
    note(report, step);
    _exit(127);
}

// In the child, between vfork and exec: only system calls, and no write to
// the memory it shares with the daemon but errno. The standard
// descriptors, the channel as descriptor 3, a fresh signal state, the
// helper's own user, death with the daemon (which a change of identity
// clears, so it is set after it), then the walls, which exec keeps: no new
// privileges, landlock, and last the seccomp filter, which lets through what
// is left to do here (execve among it). A wall that cannot be put up is
// noted and the child goes on; the daemon says so. Never returns.
[[noreturn]] void becomeHelper(int channel, int report, const HelperIdentity &identity, const HelperFence &fence,
                               pid_t daemon, char *const argv[], char *const envp[])
{
    sigset_t none;
    sigemptyset(&none);
    struct sigaction defaults {
    };
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaults, nullptr);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(channel, kChannelFd) < 0)
        failSpawn(report, kDescriptors);
    if (identity.found && (errno = becomeHelperIdentity(identity)) != 0)
        failSpawn(report, kIdentity);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        failSpawn(report, kDeathWithDaemon);
    if ((errno = fenceNoNewPrivileges()) != 0)
        note(report, kNoNewPrivileges);
    if ((errno = fenceLandlock(fence)) != 0)
        note(report, kLandlock);
    if ((errno = fenceSeccomp(fence)) != 0)
        note(report, kSeccomp);
    if (getppid() != daemon)
        _exit(127); // the daemon is gone already
    execve(argv[0], argv, envp);
    failSpawn(report, kExec);
}

// The daemon's environment for the helper, naming the user it runs as.
std::vector<char *> helperEnvironment(const HelperIdentity &identity, std::string &userVariable)
{
    const std::string prefix = std::string(kHelperUserVariable) + "=";
    std::vector<char *> environment;
    for (char **variable = environ; *variable; ++variable)
        if (strncmp(*variable, prefix.c_str(), prefix.size()) != 0)
            environment.push_back(*variable);
    userVariable = prefix + kHelperUser;
    if (identity.found)
        environment.push_back(&userVariable[0]);
    environment.push_back(nullptr);
    return environment;
}

// The user a new helper runs as: its own, where this daemon may give it one.
HelperIdentity newHelperIdentity()
{
    return getuid() == 0 ? helperIdentity() : HelperIdentity();
}

// A daemon running as root starts no helper it cannot give its own user:
// the library would run as root. Said once for as long as it lasts; false
// then.
bool mayRunAs(const HelperIdentity &identity, const std::string &library)
{
    static bool said = false;
    if (identity.found || getuid() != 0) {
        said = false;
        return true;
    }
    if (said)
        return false;
    said = true;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!localUser(kHelperUser, uid, gid))
        complain("%s%s%sthis system has no user %s; create it with systemd-sysusers lirn-ukey-driver-vevovo.conf "
                 "(or reinstall the package), then restart the driver; no token is counted",
                 loader_lines::kComplaint, library.c_str(), loader_lines::kNotStartedAsRoot, kHelperUser);
    else
        complain("%s%s%sthis daemon may not become the user %s (it lacks CAP_SETUID and CAP_SETGID, or the user is "
                 "root); start it as its unit does, then restart the driver; no token is counted",
                 loader_lines::kComplaint, library.c_str(), loader_lines::kNotStartedAsRoot, kHelperUser);
    return false;
}

// The token's nodes outside /dev/bus/usb that a new helper of this identity
// may write.
std::vector<std::string> newHelperTokenNodes(const HelperIdentity &identity)
{
    return helperTokenNodes(identity.found ? identity.gid : getgid());
}

// Forks the helper; its pid, or -1 with the reason in why.
pid_t forkHelper(int channel, const HelperIdentity &identity, const HelperFence &fence, char *const argv[],
                 FenceOutcome &outcome, std::string &why)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    std::string userVariable;
    const std::vector<char *> environment = helperEnvironment(identity, userVariable);
    const pid_t daemon = getpid();
    // The child borrows the daemon's memory until its exec, as posix_spawn's
    // does: no copy of the daemon's page tables. It only makes system calls.
    const pid_t pid = vfork();
    if (pid == 0)
        becomeHelper(channel, report[1], identity, fence, daemon, argv, environment.data());
    const int forkError = errno;
    close(report[1]);
    // The notes of the walls, then a failure or the end that exec makes.
    SpawnNote failure{-1, 0};
    for (SpawnNote got{}; pid > 0;) {
        const ssize_t size = read(report[0], &got, sizeof got);
        if (size < 0 && errno == EINTR)
            continue;
        if (size != ssize_t(sizeof got))
            break;
        if (got.step == kNoNewPrivileges)
            outcome.noNewPrivileges = got.error;
        else if (got.step == kLandlock)
            outcome.landlock = got.error;
        else if (got.step == kSeccomp)
            outcome.seccomp = got.error;
        else
            failure = got;
    }
    close(report[0]);
    if (pid < 0) {
        why = std::string("fork: ") + strerror(forkError);
        return -1;
    }
    if (failure.step < 0)
        return pid;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    const int step = failure.step >= 0 && failure.step < kNoNewPrivileges ? failure.step : kExec;
    why = std::string(kSpawnSteps[step]) + ": " + strerror(failure.error);
    return -1;
}

bool spawnHelper(const std::string &library)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        complain("%shelper cannot be started: socketpair: %s", loader_lines::kComplaint, strerror(errno));
        return false;
    }
    // dup2 onto itself would keep close-on-exec: the helper's end is never 3.
    if (ends[1] == kChannelFd) {
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kChannelFd + 1);
        close(ends[1]);
        ends[1] = moved;
    }
    const HelperIdentity identity = newHelperIdentity();
    if (!mayRunAs(identity, library)) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    // Looked at once: the helper may write what the daemon compares with later.
    std::vector<std::string> nodes = newHelperTokenNodes(identity);
    HelperFence fence;
    prepareHelperFence(fence, nodes);
    const std::string program = helperProgram();
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>(library.c_str())};
    for (std::string &node : nodes)
        argv.push_back(&node[0]);
    argv.push_back(nullptr);
    std::string why;
    FenceOutcome outcome;
    const pid_t pid = forkHelper(ends[1], identity, fence, argv.data(), outcome, why);
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        complain("%shelper %s cannot be started: %s", loader_lines::kComplaint, program.c_str(), why.c_str());
        return false;
    }
    state.helper.pid = pid;
    state.helper.channel = ends[0];
    state.helper.tokenNodes = std::move(nodes);
    state.helper.unconfined.clear();
    state.helper.applied = fenceApplied(fence, outcome, state.helper.unconfined);
    if (identity.found)
        state.helper.applied = "user " + std::string(kHelperUser) + ", no capabilities, " + state.helper.applied;
    else
        state.helper.applied = "the daemon's user " + std::to_string(getuid()) + ", " + state.helper.applied;
    state.helper.generation += 1;
    state.helper.library = library;
    return true;
}

// What the daemon put around the helper and what /proc shows of it, once
// the helper has loaded the library; never what the helper says of itself.
void reportConfinement(const HelperHello &)
{
    complain("%s%s%s%d: %s%s%s", loader_lines::kComplaint, state.helper.library.c_str(), loader_lines::kRunsInProcess,
             int(state.helper.pid), state.helper.applied.c_str(), loader_lines::kProcStatus,
             procStatusFacts(state.helper.pid).c_str());
    if (!state.helper.unconfined.empty())
        complain("%sprocess %d%s%s", loader_lines::kComplaint, int(state.helper.pid), loader_lines::kNotFullyConfined,
                 state.helper.unconfined.c_str());
    nameRefusals(state.helloRefusals); // awaitHello saw room for them
}

// Starts a helper for the library and waits for its Hello; a helper that
// greets is said, with what confines it.
bool launchHelper(const std::string &library, HelperHello *hello)
{
    if (!spawnHelper(library))
        return false;
    if (!awaitHello(hello)) {
        forgetHelper();
        countFailure();
        return false;
    }
    reportConfinement(*hello);
    return true;
}

} // namespace

namespace helper_side {

HelperState state;

// A helper that closed its end is on its way out; one that did not end by
// itself within a second is killed.
std::string reap(bool kill)
{
    int status = 0;
    if (!kill) {
        for (int i = 0; i < 100; ++i) {
            const pid_t done = waitpid(state.helper.pid, &status, WNOHANG);
            if (done == state.helper.pid)
                return howItEnded(status);
            if (done < 0)
                return "ended";
            usleep(10000);
        }
    }
    ::kill(state.helper.pid, SIGKILL);
    while (waitpid(state.helper.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return kill ? std::string() : "closed its channel and was killed";
}

void forgetHelper()
{
    if (state.helper.channel >= 0)
        close(state.helper.channel);
    state.helper.channel = -1;
    state.helper.pid = -1;
}

void letHelperEnd()
{
    close(state.helper.channel); // the helper ends when its channel does
    state.helper.channel = -1;
    reap(false);
}

// A helper in place of one that failed; the library it loads must still be
// one the daemon uses.
bool restartHelper()
{
    HelperHello hello;
    const std::string library = state.helper.library;
    if (!launchHelper(library, &hello))
        return false;
    if (hello.loaded && hello.missing.empty()) {
        if (state.replacedHandler)
            state.replacedHandler();
        return true;
    }
    complain("%s%s cannot be loaded again: %s%s", loader_lines::kComplaint, library.c_str(),
             hello.loaded ? "it now lacks entry points: " : "",
             helperWords(hello.loaded ? hello.missing : hello.loadError).c_str());
    stopLibraryHelper();
    return false;
}

} // namespace helper_side

bool startLibraryHelper(const std::string &path, HelperHello *hello)
{
    stopLibraryHelper();
    state.helper.library = path;
    return launchHelper(path, hello);
}

void stopLibraryHelper()
{
    if (state.helper.pid > 0)
        letHelperEnd();
    forgetHelper();
    state.helper.library.clear();
}

void renewHelperForNewTokenNodes()
{
    if (state.helper.pid <= 0 || newHelperTokenNodes(newHelperIdentity()) == state.helper.tokenNodes)
        return;
    letHelperEnd();
    forgetHelper();
}

const std::string &libraryPath()
{
    return state.helper.library;
}

pid_t helperProcess()
{
    return state.helper.pid;
}

} // namespace skf
