// Calling SKF entry points through SkfApi, with the trace line every call leaves.
#pragma once

#include "skf/called_entry_points.h"
#include "skf/skf_api.h"

namespace skf {

// How a call's "NAME dwRet=%d" line is written on standard output.
enum class Trace {
    Plain,          // "NAME dwRet=%d\n\n"
    LeadingNewline, // "\nNAME dwRet=%d\n\n"
};

void traceReturn(const char *name, ULONG rc, Trace style);

// Writes text as one line with one more line end added after it.
void traceLine(const char *text);

// One entry point of SkfApi with its standard name. An entry point that the
// library did not provide is never called: the call fails with
// SAR_NOTINITIALIZEERR and leaves no trace line, so every operation sees a
// token library without it as a library without tokens.
template <typename Fn>
struct Entry {
    const char *name;
    Fn fn;

    template <typename... Args>
    ULONG operator()(Args... args) const
    {
        return traced(Trace::Plain, args...);
    }

    template <typename... Args>
    ULONG traced(Trace style, Args... args) const
    {
        const ULONG rc = quiet(args...);
        if (fn)
            traceReturn(name, rc, style);
        return rc;
    }

    template <typename... Args>
    ULONG quiet(Args... args) const
    {
        if (!fn)
            return SAR_NOTINITIALIZEERR;
        return fn(args...);
    }
};

} // namespace skf

// SKF(SKF_EnumDev)(...) calls the entry point and writes its trace line. Only
// the entry points of SKF_CALLED_ENTRY_POINTS compile.
#define SKF(entry) (static_cast<void>(::skf::called::entry), ::skf::Entry<decltype(SkfApi.entry)>{#entry, SkfApi.entry})
