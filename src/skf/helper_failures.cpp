// Failures of the helper: the back-off after too many of them lately, and
// whether a helper may be asked (or started again) now; the library found
// built for a 64-bit ULONG, refused until the daemon restarts; the journal
// lines of both, and those naming what the library was refused.
#include "skf/library_helper.h"

#include "skf/helper_messages.h"
#include "skf/helper_protocol.h"
#include "skf/helper_state.h"
#include "skf/loader_lines.h"
#include "skf/syscall_allow_list.h"

#include <sys/socket.h>
#include <time.h>

namespace skf {

using namespace helper_side;

namespace {

time_t now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// A socket family as a refusal line names it.
std::string familyText(uint32_t family)
{
    static const struct {
        uint32_t family;
        const char *name;
    } named[] = {
        {AF_PACKET, "AF_PACKET"}, {AF_KEY, "AF_KEY"},         {AF_CAN, "AF_CAN"},   {AF_BLUETOOTH, "AF_BLUETOOTH"},
        {AF_ALG, "AF_ALG"},       {AF_VSOCK, "AF_VSOCK"},     {AF_TIPC, "AF_TIPC"}, {AF_RDS, "AF_RDS"},
        {AF_XDP, "AF_XDP"},       {AF_QIPCRTR, "AF_QIPCRTR"},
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
    case helper_protocol::RefusalKind::SystemCall:
        what = loader_lines::kMadeSystemCall + systemCallText(refusal.detail);
        break;
    case helper_protocol::RefusalKind::Netlink:
        what = loader_lines::kOpenedNetlink + std::to_string(refusal.detail);
        break;
    case helper_protocol::RefusalKind::ChildProcess: what = loader_lines::kStartedProcess; break;
    }
    complain("%s%s%s%s", loader_lines::kComplaint, place.c_str(), what.c_str(), loader_lines::kRefused);
}

} // namespace

namespace helper_side {

// Counts a failure; so many lately start the back-off.
void countFailure()
{
    const time_t t = now();
    state.recentFailures.push_back(t);
    while (!state.recentFailures.empty() && state.recentFailures.front() <= t - kFailureWindowSeconds)
        state.recentFailures.pop_front();
    if (int(state.recentFailures.size()) < kFailuresBeforeBackOff)
        return;
    state.recentFailures.clear();
    state.backOffUntil = t + kBackOffSeconds;
    complain("%s%d times within %d s: no new one is started for %d s; every token call fails at once until then",
             loader_lines::kBackOff, kFailuresBeforeBackOff, kFailureWindowSeconds, kBackOffSeconds);
}

void failed()
{
    forgetHelper();
    countFailure();
    if (state.failureHandler)
        state.failureHandler();
}

// Names the refusals not named before; false when there are more kinds than
// the daemon keeps (the reply is malformed). The cap is said once, when the
// last kind it has room for comes.
bool nameRefusals(const std::vector<Refusal> &refusals)
{
    for (const Refusal &refusal : refusals) {
        switch (state.refusalsSeen.add(refusal)) {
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

// A helper to ask, or the code the call answers without one.
bool helperAvailable(ULONG *failure)
{
    *failure = kNoLibraryCall;
    if (state.refusedUntilRestart)
        return false;
    if (state.helper.pid > 0)
        return true;
    if (!state.restartsAllowed || state.helper.library.empty())
        return false;
    if (state.backOffUntil != 0 && now() < state.backOffUntil)
        return false;
    state.backOffUntil = 0;
    return restartHelper();
}

// The library wrote 8 bytes where this system's ULONG has 4: whatever it
// writes lands next to the sizes it was given. It is not asked again until
// the daemon restarts; the helper has ended by itself.
void refuseWideUlong(const char *entryPoint)
{
    letHelperEnd();
    complain("%s%s%s (%s wrote 8 bytes where this system's ULONG has 4): it is not used until the driver restarts; "
             "the token's presence is withdrawn",
             loader_lines::kComplaint, state.helper.library.c_str(), loader_lines::kBuiltForWideUlong, entryPoint);
    state.refusedUntilRestart = true;
    forgetHelper();
    if (state.failureHandler)
        state.failureHandler();
}

} // namespace helper_side

void allowHelperRestarts()
{
    state.restartsAllowed = true;
}

void onLibraryFailure(std::function<void()> handler)
{
    state.failureHandler = std::move(handler);
}

void onHelperReplaced(std::function<void()> handler)
{
    state.replacedHandler = std::move(handler);
}

} // namespace skf
