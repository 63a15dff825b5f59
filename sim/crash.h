// The crash of a buggy library: the calling process dies by SIGSEGV.
#ifndef SKFSIM_CRASH_H
#define SKFSIM_CRASH_H

namespace skfsim {

// Writes through a null pointer with SIGSEGV's default action restored, so
// the process dies by the signal whatever handler it (or a sanitizer runtime,
// whose report would fail a sanitized test run) had set. Never returns.
[[noreturn]] void crashCallingProcess();

} // namespace skfsim

#endif
