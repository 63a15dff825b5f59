// How a bench run that cannot go on ends.
#include "common.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

void die(const QString &message)
{
    fprintf(stderr, "bench-client: %s\n", qPrintable(message));
    fflush(stdout);
    std::exit(1);
}

} // namespace bench
