/*
 * Bounds token calls with one kernel timer: watchCalls creates it once along with the stall
 * handler, and each CallWatch arms it around its call and records the entry point in runningCall,
 * which callTimedOut reads on the timer's own thread.
 */
#include "skf/call_watch.h"

#include <atomic>
#include <signal.h>
#include <time.h>

namespace skf {

namespace {

timer_t callTimer;
std::atomic<StallHandler> stallHandler{nullptr};
std::atomic<const char *> runningCall{nullptr};

// The timer's thread: the event loop's thread is stuck in the call.
void callTimedOut(sigval)
{
    const char *entryPoint = runningCall.load();
    if (entryPoint)
        stallHandler.load()(entryPoint, kCallBoundSeconds);
}

void setTimer(int seconds)
{
    itimerspec when = {};
    when.it_value.tv_sec = seconds;
    timer_settime(callTimer, 0, &when, nullptr);
}

} // namespace

bool watchCalls(StallHandler handler)
{
    // A second call keeps the first timer and handler.
    if (stallHandler.load())
        return true;
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = callTimedOut;
    if (timer_create(CLOCK_MONOTONIC, &event, &callTimer) != 0)
        return false;
    stallHandler = handler;
    return true;
}

// Armed only when watching is on and no other watch is live, so a nested call leaves the outer
// call's bound running.
CallWatch::CallWatch(const char *entryPoint)
    : armed(stallHandler.load() != nullptr && runningCall.load() == nullptr)
{
    if (!armed)
        return;
    runningCall = entryPoint;
    setTimer(kCallBoundSeconds);
}

CallWatch::~CallWatch()
{
    if (!armed)
        return;
    setTimer(0); // disarms
    runningCall = nullptr;
}

} // namespace skf
