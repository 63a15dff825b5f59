// The vendor's token library, opened in this process only: the daemon never
// loads it.
#pragma once

#include "skf/skf_api.h"

#include <string>

namespace skfhelper {

struct Library {
    void *handle = nullptr; // dlopen's handle; null when it failed
    std::string loadError;  // dlerror's text when it failed
    std::string missing;    // the names it lacks, ", "-separated, in lookup order
    SkfApiTable api;        // each entry point, null where missing
};

// dlopen(path, RTLD_NOW | RTLD_GLOBAL), then every name of SKF_ENTRY_POINTS.
// The path is used as given, the empty one included.
void loadLibrary(const char *path, Library &library);

} // namespace skfhelper
