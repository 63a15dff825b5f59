// check-library's own time on the simulated token: `ukeyctl check-library
// --yes --json` run whole, round after round, on a token holding no
// application; its CPU time (ukeyctl, its child and the library's helper,
// every process it started and reaped) and its wall time.
#pragma once

#include "stats.h"

namespace bench {

struct CheckLibraryResult {
    Samples cpu;  // µs
    Samples wall; // µs
};

CheckLibraryResult measureCheckLibrary(int rounds);

} // namespace bench
