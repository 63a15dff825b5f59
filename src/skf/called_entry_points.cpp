// Whether an entry point is one the driver calls: the name matched against SKF_CALLED_ENTRY_POINTS.
#include "skf/called_entry_points.h"

#include <string.h>

namespace skf {

bool isCalledEntryPoint(const char *name)
{
#define SKF_CALLED_MATCH(entry) \
    if (strcmp(name, #entry) == 0) \
        return true;
    SKF_CALLED_ENTRY_POINTS(SKF_CALLED_MATCH)
#undef SKF_CALLED_MATCH
    return false;
}

} // namespace skf
