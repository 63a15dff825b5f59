// The channel to the helper: the bounded exchange of a request and its
// reply (sendWithin, awaitDatagram, receive, each by a deadline), the Hello
// of a helper just started, what a reply may hold (refusals first, read and
// named through helper_messages), the endings of a call without a reply, and
// the tagging of the handles that travel in requests and replies.
#include "skf/library_helper.h"

#include "skf/helper_messages.h"
#include "skf/helper_state.h"
#include "skf/loader_lines.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

namespace skf {

using namespace helper_side;

namespace {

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
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits until fd is ready for the events, by the deadline. 1: ready; 0: not
// in time; -1: the channel broke.
int pollWithin(int fd, short events, long long deadlineMs)
{
    for (;;) {
        const long long left = deadlineMs - nowMs();
        if (left <= 0)
            return 0;
        pollfd p = {fd, events, 0};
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

// Waits for a datagram within the bound. 1: one arrived; 0: none in time;
// -1: the channel closed or broke.
int awaitDatagram(int fd, long long deadlineMs)
{
    return pollWithin(fd, POLLIN, deadlineMs);
}

// One datagram into the reply buffer; its size, 0 at the end of the
// channel, -1 for one too large. Never waits: the daemon's every use of the
// channel is MSG_DONTWAIT, and its waits are the polls, each within a
// deadline.
ssize_t receive(int fd)
{
    ssize_t size;
    do
        size = recv(fd, state.replyBuffer, sizeof state.replyBuffer, MSG_TRUNC | MSG_DONTWAIT);
    while (size < 0 && errno == EINTR);
    if (size > ssize_t(sizeof state.replyBuffer))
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
        const int ready = pollWithin(fd, POLLOUT, deadlineMs);
        if (ready != 1)
            return ready;
    }
}

// A helper that ended between two calls (a thread of the library that
// crashed) is noticed before the next request goes out. One that sent a
// datagram nobody asked for (a second Hello, a reply to no request: the
// library speaking on the channel) answered out of form.
bool endedBetweenCalls(const char *entryPoint, ULONG *failure)
{
    pollfd p = {state.helper.channel, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char first = 0;
    if (recv(state.helper.channel, &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        *failure = malformedReply(entryPoint);
        return true;
    }
    const std::string ended = reap(false);
    complain("%s%s; the token's presence is withdrawn", loader_lines::kDiedBetweenCalls, ended.c_str());
    failed();
    return true;
}

// What came back for a request: ready as sendWithin and awaitDatagram say
// it, the last datagram's size as receive does, and what that one held.
struct Answer {
    int ready = 0;
    ssize_t size = 0;
    wire::Reader in{state.replyBuffer, 0};
    CallDatagram datagram = CallDatagram::Malformed;
};

// Sends the request and reads what comes back. One deadline for the
// request's send, every datagram of its answer and the waits between: a
// helper that takes no request off its queue (a library that keeps them
// there) stalls the call as one that never answers does.
Answer ask(const wire::Writer &request)
{
    const long long deadline = nowMs() + boundMs();
    Answer answer;
    answer.ready = sendWithin(state.helper.channel, request, deadline);
    bool refused = false;
    while (answer.ready == 1) {
        answer.ready = awaitDatagram(state.helper.channel, deadline);
        answer.size = answer.ready == 1 ? receive(state.helper.channel) : 0;
        if (answer.size <= 0)
            break;
        answer.in = wire::Reader(state.replyBuffer, size_t(answer.size));
        std::vector<Refusal> refusals;
        answer.datagram = readCallDatagram(answer.in, refused, &refusals);
        // What the library was refused in this call comes before the reply,
        // in one datagram at most.
        if (answer.datagram != CallDatagram::Refused)
            break;
        refused = true;
        if (!nameRefusals(refusals)) {
            answer.datagram = CallDatagram::Malformed;
            break;
        }
    }
    return answer;
}

} // namespace

namespace helper_side {

// The library's loading is bounded like a call: a constructor that hangs
// costs the daemon at most the bound.
bool awaitHello(HelperHello *hello)
{
    const char *library = state.helper.library.c_str();
    const int ready = awaitDatagram(state.helper.channel, nowMs() + boundMs());
    const ssize_t size = ready == 1 ? receive(state.helper.channel) : 0;
    if (ready == 0) {
        reap(true);
        complain("%s%s%s%s: its process is stopped; no token is counted", loader_lines::kComplaint, library,
                 loader_lines::kNotLoadedAfter, boundText().c_str());
        return false;
    }
    wire::Reader in(state.replyBuffer, size > 0 ? size_t(size) : 0);
    if (size > 0 && readHello(in, hello, state.helloRefusals) && state.refusalsSeen.fits(state.helloRefusals))
        return true;
    const std::string ended = size == 0 ? reap(false) : (reap(true), std::string("sent a malformed greeting"));
    complain("%s%s%s%s; no token is counted", loader_lines::kComplaint, library, loader_lines::kDiedWhileLoading,
             ended.c_str());
    return false;
}

} // namespace helper_side

bool exchange(const char *entryPoint, const wire::Writer &request, wire::Reader **reply, ULONG *failure)
{
    state.lastAnswered = false;
    if (!helperAvailable(failure))
        return false;
    *failure = kFailedCall;
    if (!request.ok())
        return false; // the daemon's own request does not fit: nothing is sent
    if (endedBetweenCalls(entryPoint, failure))
        return false;
    const Answer answer = ask(request);
    if (answer.ready == 0) {
        reap(true);
        complain("%s%s%s%s: its process is stopped and the token's presence withdrawn", loader_lines::kStalled,
                 entryPoint, loader_lines::kStalledAfter, boundText().c_str());
        *failure = kStalledCall;
        failed();
        return false;
    }
    if (answer.size < 0 || (answer.size > 0 && answer.datagram == CallDatagram::Malformed)) {
        *failure = malformedReply(entryPoint);
        return false;
    }
    if (answer.size == 0) {
        const std::string ended = reap(false);
        complain("%s%s: %s; the token's presence is withdrawn", loader_lines::kDiedIn, entryPoint, ended.c_str());
        failed();
        return false;
    }
    if (answer.datagram == CallDatagram::WideUlong) {
        refuseWideUlong(entryPoint);
        *failure = kNoLibraryCall;
        return false;
    }
    state.currentReply = answer.in;
    *reply = &state.currentReply;
    state.lastAnswered = true;
    return true;
}

bool lastCallAnswered()
{
    return state.lastAnswered;
}

ULONG malformedReply(const char *entryPoint)
{
    state.lastAnswered = false;
    if (state.helper.pid > 0) {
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
    return reinterpret_cast<HANDLE>(uintptr_t((uint64_t(state.helper.generation) << 32) | number));
}

bool helperNumber(HANDLE handle, uint64_t *number)
{
    const uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(handle));
    *number = value & UINT32_MAX;
    if (value == 0)
        return true; // no handle: the library gets none either
    const bool live = state.helper.pid > 0 && (value >> 32) == state.helper.generation;
    if (!live)
        state.lastAnswered = false; // refused without a call
    return live;
}

} // namespace skf
