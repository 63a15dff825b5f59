// dlopen of the vendor's library in the helper, its error kept for the daemon, and its entry points looked up.
#include "library.h"

#include <dlfcn.h>

namespace skfhelper {

namespace {

// dlsym of one entry point; a missing one is added to the library's list.
void *entryPoint(Library &library, const char *name)
{
    void *address = dlsym(library.handle, name);
    if (!address) {
        if (!library.missing.empty())
            library.missing += ", ";
        library.missing += name;
    }
    return address;
}

} // namespace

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
    library.api.name = reinterpret_cast<decltype(library.api.name)>(entryPoint(library, #name));
    SKF_ENTRY_POINTS(SKFHELPER_RESOLVE)
#undef SKFHELPER_RESOLVE
}

} // namespace skfhelper
