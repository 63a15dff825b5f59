// The deliberate crash of a buggy library, by SIGSEGV with its default action.
#include "crash.h"

#include <csignal>

namespace skfsim {
namespace {

// Read at the crash: the compiler cannot know it is null, so the write stays.
int *volatile nowhere = nullptr;

void restoreDefaultSegvAction()
{
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGSEGV, &action, nullptr);
    sigset_t segv;
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    (void)::pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
}

} // namespace

// Not instrumented: the sanitizers would report the null write instead of
// letting it fault.
__attribute__((no_sanitize("address", "undefined"))) void crashCallingProcess()
{
    restoreDefaultSegvAction();
    *nowhere = 0;
    for (;;) // only if page 0 were mapped
        (void)::raise(SIGSEGV);
}

} // namespace skfsim
