// The daemon's side of the helper, as its three files share it: the one
// record of the helper's state, the journal lines they write, and what each
// file does for the others. The rest of src/ includes skf/library_helper.h.
#pragma once

#include "skf/helper_messages.h"
#include "skf/library_helper.h"
#include "skf/wire.h"

#include <deque>
#include <functional>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <vector>

namespace skf {
namespace helper_side {

// The running helper, or (pid -1) the one last started.
struct Helper {
    pid_t pid = -1;
    int channel = -1;
    uint32_t generation = 0;             // tags the handles this helper gave
    std::string library;                 // what it loads, for a new one
    std::vector<std::string> tokenNodes; // the nodes outside /dev/bus/usb it may write
    std::string applied;                 // the walls the daemon put around it
    std::string unconfined;              // those it could not, and why
};

// Everything the daemon keeps of its helper, for as long as it runs.
struct HelperState {
    Helper helper;
    bool restartsAllowed = false;
    bool refusedUntilRestart = false; // built for a 64-bit ULONG: never asked again
    bool lastAnswered = false;        // the last call has the library's answer
    std::deque<time_t> recentFailures;
    time_t backOffUntil = 0;
    std::function<void()> failureHandler;
    std::function<void()> replacedHandler;
    RefusalsSeen refusalsSeen;          // named in the journal, for as long as the daemon runs
    std::vector<Refusal> helloRefusals; // the last Hello's
    unsigned char replyBuffer[wire::kMaxMessage];
    wire::Reader currentReply{replyBuffer, 0};
};

// The one record (helper_process.cpp holds it).
extern HelperState state;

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

// helper_process.cpp
// Reaps the helper; with kill false, one that closed its end and ends by
// itself within a second. How it ended, in words.
std::string reap(bool kill);
// Closes the daemon's end, which the helper ends with, and reaps it.
void letHelperEnd();
// The daemon holds no helper now.
void forgetHelper();
// A helper in place of one that failed.
bool restartHelper();

// helper_channel.cpp
// Waits, within the bound, for the Hello of a helper just started.
bool awaitHello(HelperHello *hello);

// helper_failures.cpp
// Counts a failure; so many lately start the back-off.
void countFailure();
// The helper failed: it is forgotten, counted, and the handler told.
void failed();
// Names the refusals not named before in the journal.
bool nameRefusals(const std::vector<Refusal> &refusals);
// A helper to ask, or the code the call answers without one.
bool helperAvailable(ULONG *failure);
// A library built for a 64-bit ULONG: not asked again until the daemon restarts.
void refuseWideUlong(const char *entryPoint);

} // namespace helper_side
} // namespace skf
