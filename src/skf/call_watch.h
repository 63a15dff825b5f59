// A bound on every token call. A vendor library that stalls (a token that
// hangs, a USB stack that never answers) would otherwise hold the event loop,
// and every caller with it, for ever.
#pragma once

namespace skf {

// How long one token call may take. Real tokens take a few seconds to create
// an application; a caller on the bus gives up after 25 s.
constexpr int kCallBoundSeconds = 15;

// Runs, on a thread of its own, when a call has not returned within the
// bound; it must end the process.
using StallHandler = void (*)(const char *entryPoint, int waitedSeconds);

// From now on every token call is bounded. Costs nothing while no call runs:
// a kernel timer, armed around each call. False when no timer can be made.
bool watchCalls(StallHandler handler);

// Arms the bound for the entry point's call while it lives.
class CallWatch
{
public:
    explicit CallWatch(const char *entryPoint);
    ~CallWatch();
    CallWatch(const CallWatch &) = delete;
    CallWatch &operator=(const CallWatch &) = delete;

private:
    bool armed;
};

} // namespace skf
