// dlopen of the vendor's library in the helper, its error kept for the daemon, and its entry points looked up.
#include "library.h"

#include <dlfcn.h>

namespace skfhelper {

void loadLibrary(const char *path, Library &library)
{
    dlerror();
    library.handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!library.handle) {
        const char *reason = dlerror();
        library.loadError = reason ? reason : "";
        return;
    }
#define SKFHELPER_RESOLVE(name) \
    library.api.name = reinterpret_cast<decltype(library.api.name)>(dlsym(library.handle, #name)); \
    if (!library.api.name) \
        library.missing += std::string(library.missing.empty() ? "" : ", ") + #name;
    SKF_ENTRY_POINTS(SKFHELPER_RESOLVE)
#undef SKFHELPER_RESOLVE
}

} // namespace skfhelper
