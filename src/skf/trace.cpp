#include "skf/skf_call.h"

#include <stdio.h>

namespace skf {

void traceReturn(const char *name, ULONG rc, Trace style)
{
    printf("%s%s dwRet=%d\n\n", style == Trace::LeadingNewline ? "\n" : "", name,
           static_cast<int>(rc));
}

void traceLine(const char *text)
{
    puts(text);
}

} // namespace skf
