// The table of SKF entry points resolved from the vendor library at start-up.
#pragma once

#include "skf/skf.h"

// One function pointer per standard name, typed after its prototype and
// reached by that name (SkfApi.SKF_EnumDev). Null until resolved. The
// daemon's table holds the forwarding functions of remote_entry_points.cpp;
// the helper's holds the library's own.
struct SkfApiTable {
#define SKF_API_ENTRY(name) decltype(&::name) name = nullptr;
    SKF_ENTRY_POINTS(SKF_API_ENTRY)
#undef SKF_API_ENTRY
};

extern SkfApiTable SkfApi;

// Size of the library path buffer handed to selectLibraryPath.
constexpr int kLibraryPathSize = 512;

// Writes the vendor library path for the architecture text into exePath
// (kLibraryPathSize bytes) and logs the architecture to syslog.
void selectLibraryPath(const char *arch, char *exePath);

// Has the vendor library for the architecture loaded in the library's helper
// process and fills SkfApi with the daemon's side of its entry points. True
// when the library is open and all entry points are resolved. Every name is
// looked up; the missing ones are named on standard error. A library that
// lacks an entry point the driver calls leaves SkfApi empty, as no library
// does, and its helper is stopped.
bool LoadSKF(const char *arch);
