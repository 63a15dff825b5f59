// A vendor library whose loading never returns: while the hang-at-load marker
// is in the token directory, loading libskfsim.so (a program's start or its
// dlopen) sleeps in the library's constructor until a signal ends the process.
// Only the library has this constructor, not the skfsim tool.
#include "faults.h"
#include "store.h"

#include <unistd.h>

namespace skfsim {
namespace {

__attribute__((constructor)) void hangWhileMarked()
{
    if (!hangAtLoadIsOn(directoryFromEnvironment()))
        return;
    for (;;)
        ::pause(); // returns only after a caught signal: sleep again
}

} // namespace
} // namespace skfsim
