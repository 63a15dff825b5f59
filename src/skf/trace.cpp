// Writing the trace lines of token calls, formatted by hand.
#include "skf/skf_call.h"

#include <charconv>
#include <stdio.h>
#include <string.h>

namespace skf {

// Formatted by hand and written at once: a trace line follows every token
// call, and printf's format parsing is most of a short call's own cost.
void traceReturn(const char *name, ULONG rc, Trace style)
{
    char line[128];
    char *end = line + sizeof line;
    char *p = line;
    if (style == Trace::LeadingNewline)
        *p++ = '\n';
    const size_t nameLength = strnlen(name, 64);
    memcpy(p, name, nameLength);
    p += nameLength;
    memcpy(p, " dwRet=", 7);
    p += 7;
    p = std::to_chars(p, end - 2, static_cast<int>(rc)).ptr;
    *p++ = '\n';
    *p++ = '\n';
    fwrite(line, 1, size_t(p - line), stdout);
}

void traceLine(const char *text)
{
    puts(text);
}

} // namespace skf
