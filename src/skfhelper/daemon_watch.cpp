// The helper ends with the daemon, whatever the library is doing. Its death
// signal (PR_SET_PDEATHSIG) is not enough: the helper runs as a user of its
// own, and the daemon, root with CAP_KILL merely permitted, was seen dying
// without the signal reaching it. A
// thread of the helper's own waits for the daemon's end of the channel to
// close (the daemon ended, or let the helper go) and ends the process with
// status 0, as the main thread does then, if the library holds the main
// thread in a call.
#include "confinement.h"
#include "refusals.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace skfhelper {
namespace {

constexpr int kLookAgainMs = 100;

// Once the channel has closed, the main thread ends the process by itself
// (with the status it has for it) unless the library holds it: then this
// thread ends it, with the status the main thread gives a closed channel.
void *watch(void *argument)
{
    pollfd channel{static_cast<int>(reinterpret_cast<intptr_t>(argument)), POLLRDHUP, 0};
    for (;;) {
        const int ready = poll(&channel, 1, -1);
        if (ready < 0 && errno != EINTR)
            _exit(1);
        if (ready > 0 && (channel.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            break;
    }
    for (;;) {
        if (inTheLibrary())
            _exit(0);
        usleep(kLookAgainMs * 1000);
    }
    return nullptr;
}

} // namespace

bool endWithTheDaemon(int channel)
{
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    const bool started =
        pthread_create(&thread, &attributes, watch, reinterpret_cast<void *>(intptr_t(channel))) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace skfhelper
