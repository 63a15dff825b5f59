// The table of token library paths by architecture, and the lookup by uname's machine field.
#include "skf/library_path.h"

#include <string.h>
#include <sys/utsname.h>

namespace {

const char kDefaultLibrary[] = "/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so";

struct LibraryByArch {
    const char *prefix;
    const char *path;
};

// Tested in this order.
const LibraryByArch kLibraries[] = {
    {"aarch64", "/usr/lib/aarch64-linux-gnu/libSKFAPI-arm64.so"},
    {"mips64", "/usr/lib/mips64el-linux-gnuabi64/libSKFAPI-mips64l.so"},
    {"sw_64", ""},
    {"loongarch64", "/usr/lib/loongarch64-linux-gnu/libSKFAPI-loongarch.so"},
};

} // namespace

const char *libraryPathForArch(const char *arch)
{
    for (const LibraryByArch &entry : kLibraries) {
        if (strncmp(arch, entry.prefix, strlen(entry.prefix)) == 0)
            return entry.path;
    }
    return kDefaultLibrary;
}

const char *libraryPathForThisMachine()
{
    struct utsname name {
    };
    return libraryPathForArch(uname(&name) == 0 ? name.machine : "");
}
