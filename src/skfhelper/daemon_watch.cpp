// The helper ends with the daemon, whatever the library is doing. Its death
// signal (PR_SET_PDEATHSIG) is not enough: the daemon runs as root and the
// helper as a user of its own, so the kernel lets that signal through only
// while the dying daemon holds CAP_KILL effective, which it does not. A
// thread of the helper's own waits for the daemon's end of the channel to
// close (the daemon ended, or let the helper go) and ends the process with
// status 0, as the main thread does then, even while the library holds the
// main thread in a call.
#include "confinement.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace skfhelper {
namespace {

void *watch(void *argument)
{
    pollfd channel{static_cast<int>(reinterpret_cast<intptr_t>(argument)), POLLRDHUP, 0};
    for (;;) {
        const int ready = poll(&channel, 1, -1);
        // The end the main thread comes to as well, when the library lets it.
        if (ready > 0 && (channel.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            _exit(0);
        if (ready < 0 && errno != EINTR)
            _exit(1);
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
