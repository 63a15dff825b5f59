// The daemon's end of the helper: starting it, the bounded exchange of requests and replies, the back-off after
// failures and their journal lines.
#include "skf/library_helper.h"

#include "skf/helper_fence.h"
#include "skf/helper_identity.h"
#include "skf/helper_messages.h"
#include "skf/helper_protocol.h"
#include "skf/helper_words.h"
#include "skf/loader_lines.h"
#include "skf/local_accounts.h"
#include "skf/syscall_allow_list.h"
#include "skf/token_nodes.h"

#include <deque>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace skf {

namespace {

using helper_protocol::kChannelFd;

struct Helper {
    pid_t pid = -1;
    int channel = -1;
    uint32_t generation = 0;  // tags the handles this helper gave
    std::string library;      // what it loads, for a new one
    std::vector<std::string> tokenNodes; // the nodes outside /dev/bus/usb it may write
    std::string applied;      // the walls the daemon put around it
    std::string unconfined;   // those it could not, and why
};

Helper helper;
bool restartsAllowed = false;
bool refusedUntilRestart = false; // built for a 64-bit ULONG: never asked again
bool lastAnswered = false;        // the last call has the library's answer
std::deque<time_t> recentFailures;
time_t backOffUntil = 0;
std::function<void()> failureHandler;
std::function<void()> replacedHandler;
RefusalsSeen refusalsSeen;         // named in the journal, for as long as the daemon runs
std::vector<Refusal> helloRefusals; // the last Hello's
unsigned char replyBuffer[wire::kMaxMessage];
wire::Reader currentReply(replyBuffer, 0);

time_t now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// The bound in milliseconds. Tests shorten it (UKEY_TEST_CALL_BOUND_MS) so
// that a stall in every entry point does not cost a quarter of an hour.
long long boundMs()
{
    static const long long bound = [] {
        const char *test = getenv("UKEY_TEST_CALL_BOUND_MS");
        const long long asked = test ? atoll(test) : 0;
        return asked > 0 && asked < kCallBoundSeconds * 1000LL ? asked : kCallBoundSeconds * 1000LL;
    }();
    return bound;
}

// The bound as a journal line gives it: "15 s", "1.5 s".
std::string boundText()
{
    char text[32];
    if (boundMs() % 1000 == 0)
        snprintf(text, sizeof text, "%lld s", boundMs() / 1000);
    else
        snprintf(text, sizeof text, "%.1f s", double(boundMs()) / 1000);
    return text;
}

long long nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// "token library ..." lines, written at once on standard error: the journal.
template <typename... Args>
void complain(const char *format, Args... args)
{
    char line[2048];
    const int length = snprintf(line, sizeof line, format, args...);
    if (length <= 0)
        return;
    const size_t size = size_t(length) < sizeof line - 1 ? size_t(length) : sizeof line - 2;
    line[size] = '\n';
    fwrite(line, 1, size + 1, stderr);
}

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

// A helper that closed its end is on its way out; one that did not end by
// itself within a second is killed.
std::string reap(bool kill)
{
    int status = 0;
    if (!kill) {
        for (int i = 0; i < 100; ++i) {
            const pid_t done = waitpid(helper.pid, &status, WNOHANG);
            if (done == helper.pid)
                return howItEnded(status);
            if (done < 0)
                return "ended";
            usleep(10000);
        }
    }
    ::kill(helper.pid, SIGKILL);
    while (waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return kill ? std::string() : "closed its channel and was killed";
}

void forgetHelper()
{
    if (helper.channel >= 0)
        close(helper.channel);
    helper.channel = -1;
    helper.pid = -1;
}

// Counts a failure; so many lately start the back-off.
void countFailure()
{
    const time_t t = now();
    recentFailures.push_back(t);
    while (!recentFailures.empty() && recentFailures.front() <= t - kFailureWindowSeconds)
        recentFailures.pop_front();
    if (int(recentFailures.size()) < kFailuresBeforeBackOff)
        return;
    recentFailures.clear();
    backOffUntil = t + kBackOffSeconds;
    complain("%s%d times within %d s: no new one is started for %d s; every token call fails at once until then",
             loader_lines::kBackOff, kFailuresBeforeBackOff, kFailureWindowSeconds, kBackOffSeconds);
}

void failed()
{
    forgetHelper();
    countFailure();
    if (failureHandler)
        failureHandler();
}

// Waits for a datagram within the bound. 1: one arrived; 0: none in time;
// -1: the channel closed or broke.
int awaitDatagram(int fd, long long deadlineMs)
{
    for (;;) {
        const long long left = deadlineMs - nowMs();
        if (left <= 0)
            return 0;
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        return 1;
    }
}

// One datagram into replyBuffer; its size, 0 at the end of the channel, -1
// for one too large. Never waits: the daemon's every use of the channel is
// MSG_DONTWAIT, and its waits are the polls, each within a deadline.
ssize_t receive(int fd)
{
    ssize_t size;
    do
        size = recv(fd, replyBuffer, sizeof replyBuffer, MSG_TRUNC | MSG_DONTWAIT);
    while (size < 0 && errno == EINTR);
    if (size > ssize_t(sizeof replyBuffer))
        return -1;
    return size < 0 ? 0 : size;
}

// Sends a request by the deadline. 1: sent; 0: the helper took nothing off
// its queue in time (a stalled helper, or a library that keeps the channel's
// requests there); -1: the channel closed or broke.
int sendWithin(int fd, const wire::Writer &request, long long deadlineMs)
{
    for (;;) {
        const ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == ssize_t(request.size()))
            return 1;
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return -1;
        if (errno == EINTR)
            continue;
        for (;;) {
            const long long left = deadlineMs - nowMs();
            if (left <= 0)
                return 0;
            pollfd p = {fd, POLLOUT, 0};
            const int ready = poll(&p, 1, int(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return -1;
            if (ready == 0)
                return 0;
            break;
        }
    }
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
    struct sigaction defaults {};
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
    helper.pid = pid;
    helper.channel = ends[0];
    helper.tokenNodes = std::move(nodes);
    helper.unconfined.clear();
    helper.applied = fenceApplied(fence, outcome, helper.unconfined);
    if (identity.found)
        helper.applied = "user " + std::string(kHelperUser) + ", no capabilities, " + helper.applied;
    else
        helper.applied = "the daemon's user " + std::to_string(getuid()) + ", " + helper.applied;
    helper.generation += 1;
    helper.library = library;
    return true;
}

// A socket family as a refusal line names it.
std::string familyText(uint32_t family)
{
    static const struct {
        uint32_t family;
        const char *name;
    } named[] = {
        {AF_PACKET, "AF_PACKET"}, {AF_KEY, "AF_KEY"},
        {AF_CAN, "AF_CAN"},     {AF_BLUETOOTH, "AF_BLUETOOTH"}, {AF_ALG, "AF_ALG"}, {AF_VSOCK, "AF_VSOCK"},
        {AF_TIPC, "AF_TIPC"},   {AF_RDS, "AF_RDS"},       {AF_XDP, "AF_XDP"},       {AF_QIPCRTR, "AF_QIPCRTR"},
    };
    if (family == AF_INET)
        return "an IPv4 socket";
    if (family == AF_INET6)
        return "an IPv6 socket";
    for (const auto &entry : named)
        if (entry.family == family)
            return std::string("a socket of family ") + entry.name + " (" + std::to_string(family) + ")";
    return "a socket of family " + std::to_string(family);
}

// A system call as a refusal line names it: "unshare", "system call 425".
std::string systemCallText(uint32_t number)
{
    const char *name = systemCallName(number);
    return name ? std::string(name) : "system call " + std::to_string(number);
}

// One journal line per kind and place, for as long as the daemon runs.
void writeRefusal(const Refusal &refusal)
{
    std::string place;
    if (refusal.where == helper_protocol::kWhileLoading)
        place = loader_lines::kWhileLoading;
    else if (refusal.where == helper_protocol::kBetweenCalls)
        place = loader_lines::kBetweenCalls;
    else
        place = helper_protocol::entryPointName(refusal.where);
    std::string what;
    switch (helper_protocol::RefusalKind(refusal.kind)) {
    case helper_protocol::RefusalKind::Socket: what = loader_lines::kOpened + familyText(refusal.detail); break;
    case helper_protocol::RefusalKind::IoUring: what = loader_lines::kSetUpIoUring; break;
    case helper_protocol::RefusalKind::ForeignAbi: what = loader_lines::kOtherAbi; break;
    case helper_protocol::RefusalKind::SystemCall: what = loader_lines::kMadeSystemCall + systemCallText(refusal.detail); break;
    case helper_protocol::RefusalKind::Netlink: what = loader_lines::kOpenedNetlink + std::to_string(refusal.detail); break;
    case helper_protocol::RefusalKind::ChildProcess: what = loader_lines::kStartedProcess; break;
    }
    complain("%s%s%s%s", loader_lines::kComplaint, place.c_str(), what.c_str(), loader_lines::kRefused);
}

// Names the refusals not named before; false when there are more kinds than
// the daemon keeps (the reply is malformed). The cap is said once, when the
// last kind it has room for comes.
bool nameRefusals(const std::vector<Refusal> &refusals)
{
    for (const Refusal &refusal : refusals) {
        switch (refusalsSeen.add(refusal)) {
        case RefusalsSeen::Added::Known: break;
        case RefusalsSeen::Added::New: writeRefusal(refusal); break;
        case RefusalsSeen::Added::Filled:
            writeRefusal(refusal);
            complain("%s%zu%s", loader_lines::kRefusalsFull, kMaxRefusalsSeen, loader_lines::kRefusalsFullEnd);
            break;
        case RefusalsSeen::Added::OverCap: return false;
        }
    }
    return true;
}

// The library's loading is bounded like a call: a constructor that hangs
// costs the daemon at most the bound.
bool awaitHello(HelperHello *hello)
{
    const char *library = helper.library.c_str();
    const int ready = awaitDatagram(helper.channel, nowMs() + boundMs());
    const ssize_t size = ready == 1 ? receive(helper.channel) : 0;
    if (ready == 0) {
        reap(true);
        complain("%s%s%s%s: its process is stopped; no token is counted", loader_lines::kComplaint, library,
                 loader_lines::kNotLoadedAfter, boundText().c_str());
        return false;
    }
    wire::Reader in(replyBuffer, size > 0 ? size_t(size) : 0);
    if (size > 0 && readHello(in, hello, helloRefusals) && refusalsSeen.fits(helloRefusals))
        return true;
    const std::string ended = size == 0 ? reap(false) : (reap(true), std::string("sent a malformed greeting"));
    complain("%s%s%s%s; no token is counted", loader_lines::kComplaint, library, loader_lines::kDiedWhileLoading,
             ended.c_str());
    return false;
}

// What the daemon put around the helper and what /proc shows of it, once
// the helper has loaded the library; never what the helper says of itself.
void reportConfinement(const HelperHello &)
{
    complain("%s%s%s%d: %s%s%s", loader_lines::kComplaint, helper.library.c_str(), loader_lines::kRunsInProcess,
             int(helper.pid), helper.applied.c_str(), loader_lines::kProcStatus,
             procStatusFacts(helper.pid).c_str());
    if (!helper.unconfined.empty())
        complain("%sprocess %d%s%s", loader_lines::kComplaint, int(helper.pid), loader_lines::kNotFullyConfined,
                 helper.unconfined.c_str());
    nameRefusals(helloRefusals); // awaitHello saw room for them
}

// A helper in place of one that failed; the library it loads must still be
// one the daemon uses.
bool restartHelper()
{
    HelperHello hello;
    const std::string library = helper.library;
    if (!spawnHelper(library))
        return false;
    if (!awaitHello(&hello)) {
        forgetHelper();
        countFailure();
        return false;
    }
    reportConfinement(hello);
    if (hello.loaded && hello.missing.empty()) {
        if (replacedHandler)
            replacedHandler();
        return true;
    }
    complain("%s%s cannot be loaded again: %s%s", loader_lines::kComplaint, library.c_str(),
             hello.loaded ? "it now lacks entry points: " : "",
             helperWords(hello.loaded ? hello.missing : hello.loadError).c_str());
    stopLibraryHelper();
    return false;
}

// A helper to ask, or the code the call answers without one.
bool helperAvailable(ULONG *failure)
{
    *failure = kNoLibraryCall;
    if (refusedUntilRestart)
        return false;
    if (helper.pid > 0)
        return true;
    if (!restartsAllowed || helper.library.empty())
        return false;
    if (backOffUntil != 0 && now() < backOffUntil)
        return false;
    backOffUntil = 0;
    return restartHelper();
}

// A helper that ended between two calls (a thread of the library that
// crashed) is noticed before the next request goes out. One that sent a
// datagram nobody asked for (a second Hello, a reply to no request: the
// library speaking on the channel) answered out of form.
bool endedBetweenCalls(const char *entryPoint, ULONG *failure)
{
    pollfd p = {helper.channel, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char first = 0;
    if (recv(helper.channel, &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        *failure = malformedReply(entryPoint);
        return true;
    }
    const std::string ended = reap(false);
    complain("%s%s; the token's presence is withdrawn", loader_lines::kDiedBetweenCalls, ended.c_str());
    failed();
    return true;
}

// The library wrote 8 bytes where this system's ULONG has 4: whatever it
// writes lands next to the sizes it was given. It is not asked again until
// the daemon restarts; the helper has ended by itself.
void refuseWideUlong(const char *entryPoint)
{
    close(helper.channel);
    helper.channel = -1;
    reap(false);
    complain("%s%s%s (%s wrote 8 bytes where this system's ULONG has 4): it is not used until the driver restarts; "
             "the token's presence is withdrawn",
             loader_lines::kComplaint, helper.library.c_str(), loader_lines::kBuiltForWideUlong, entryPoint);
    refusedUntilRestart = true;
    forgetHelper();
    if (failureHandler)
        failureHandler();
}

} // namespace

bool startLibraryHelper(const std::string &path, HelperHello *hello)
{
    stopLibraryHelper();
    helper.library = path;
    if (!spawnHelper(path))
        return false;
    if (!awaitHello(hello)) {
        forgetHelper();
        countFailure();
        return false;
    }
    reportConfinement(*hello);
    return true;
}

void stopLibraryHelper()
{
    if (helper.pid > 0) {
        close(helper.channel); // the helper ends when its channel does
        helper.channel = -1;
        reap(false);
    }
    forgetHelper();
    helper.library.clear();
}

void renewHelperForNewTokenNodes()
{
    if (helper.pid <= 0 || newHelperTokenNodes(newHelperIdentity()) == helper.tokenNodes)
        return;
    close(helper.channel); // the helper ends when its channel does
    helper.channel = -1;
    reap(false);
    forgetHelper();
}

void allowHelperRestarts()
{
    restartsAllowed = true;
}

void onLibraryFailure(std::function<void()> handler)
{
    failureHandler = std::move(handler);
}

void onHelperReplaced(std::function<void()> handler)
{
    replacedHandler = std::move(handler);
}

bool exchange(const char *entryPoint, const wire::Writer &request, wire::Reader **reply, ULONG *failure)
{
    lastAnswered = false;
    if (!helperAvailable(failure))
        return false;
    *failure = kFailedCall;
    if (!request.ok())
        return false; // the daemon's own request does not fit: nothing is sent
    if (endedBetweenCalls(entryPoint, failure))
        return false;
    // One deadline for the request's send, every datagram of its answer and
    // the waits between: a helper that takes no request off its queue (a
    // library that keeps them there) stalls the call as one that never
    // answers does.
    const long long deadline = nowMs() + boundMs();
    int ready = sendWithin(helper.channel, request, deadline);
    ssize_t size = 0;
    wire::Reader in(replyBuffer, 0);
    bool refused = false;
    CallDatagram datagram = CallDatagram::Malformed;
    while (ready == 1) {
        ready = awaitDatagram(helper.channel, deadline);
        size = ready == 1 ? receive(helper.channel) : 0;
        if (size <= 0)
            break;
        in = wire::Reader(replyBuffer, size_t(size));
        std::vector<Refusal> refusals;
        datagram = readCallDatagram(in, refused, &refusals);
        // What the library was refused in this call comes before the reply,
        // in one datagram at most.
        if (datagram != CallDatagram::Refused)
            break;
        refused = true;
        if (!nameRefusals(refusals)) {
            datagram = CallDatagram::Malformed;
            break;
        }
    }
    if (ready == 0) {
        reap(true);
        complain("%s%s%s%s: its process is stopped and the token's presence withdrawn", loader_lines::kStalled,
                 entryPoint, loader_lines::kStalledAfter, boundText().c_str());
        *failure = kStalledCall;
        failed();
        return false;
    }
    if (size < 0 || (size > 0 && datagram == CallDatagram::Malformed)) {
        *failure = malformedReply(entryPoint);
        return false;
    }
    if (size == 0) {
        const std::string ended = reap(false);
        complain("%s%s: %s; the token's presence is withdrawn", loader_lines::kDiedIn, entryPoint, ended.c_str());
        failed();
        return false;
    }
    if (datagram == CallDatagram::WideUlong) {
        refuseWideUlong(entryPoint);
        *failure = kNoLibraryCall;
        return false;
    }
    currentReply = in;
    *reply = &currentReply;
    lastAnswered = true;
    return true;
}

bool lastCallAnswered()
{
    return lastAnswered;
}

const std::string &libraryPath()
{
    return helper.library;
}

pid_t helperProcess()
{
    return helper.pid;
}

ULONG malformedReply(const char *entryPoint)
{
    lastAnswered = false;
    if (helper.pid > 0) {
        reap(true);
        complain("%s%s%s: it is stopped and the token's presence withdrawn", loader_lines::kAnsweredMalformed,
                 entryPoint, loader_lines::kMalformedReply);
        failed();
    }
    return kFailedCall;
}

HANDLE daemonHandle(uint64_t number)
{
    if (number == 0 || number > UINT32_MAX)
        return nullptr;
    return reinterpret_cast<HANDLE>(uintptr_t((uint64_t(helper.generation) << 32) | number));
}

bool helperNumber(HANDLE handle, uint64_t *number)
{
    const uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(handle));
    *number = value & UINT32_MAX;
    if (value == 0)
        return true; // no handle: the library gets none either
    const bool live = helper.pid > 0 && (value >> 32) == helper.generation;
    if (!live)
        lastAnswered = false; // refused without a call
    return live;
}

} // namespace skf
