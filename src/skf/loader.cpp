#include "skf/skf_api.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

SkfApiTable SkfApi;

namespace {

const char kDefaultLibrary[] = "/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so";

struct LibraryByArch {
    const char *prefix;
    const char *path;
};

// Tested in this order; the first prefix that the architecture text starts
// with picks the path. Anything else keeps the default.
const LibraryByArch kLibraries[] = {
    {"aarch64", "/usr/lib/aarch64-linux-gnu/libSKFAPI-arm64.so"},
    {"mips64", "/usr/lib/mips64el-linux-gnuabi64/libSKFAPI-mips64l.so"},
    {"sw_64", ""},
    {"loongarch64", "/usr/lib/loongarch64-linux-gnu/libSKFAPI-loongarch.so"},
};

void *libraryHandle = nullptr;

// The log is opened and closed around each message.
template <typename... Args>
void logError(const char *format, Args... args)
{
    openlog("lirn-ukey-driver-vevovo", LOG_CONS | LOG_PID, LOG_USER);
    syslog(LOG_ERR, format, args...);
    closelog();
}

} // namespace

void selectLibraryPath(const char *arch, char *exePath)
{
    snprintf(exePath, kLibraryPathSize, "%s", kDefaultLibrary);
    logError("lirn-ukey-driver-vevovo   DbusService   get arch  : --%s--", arch);
    for (const LibraryByArch &entry : kLibraries) {
        if (strncmp(arch, entry.prefix, strlen(entry.prefix)) == 0) {
            snprintf(exePath, kLibraryPathSize, "%s", entry.path);
            return;
        }
    }
}

bool LoadSKF(const char *arch)
{
    char exePath[kLibraryPathSize];
    memset(exePath, 0, sizeof exePath);
    selectLibraryPath(arch, exePath);
    printf("LoadSKF, exePath=%s\n", exePath);

    libraryHandle = dlopen(exePath, RTLD_NOW | RTLD_GLOBAL);
    if (!libraryHandle) {
        logError("%s", "lirn-ukey-driver-vevovo   dlopen   so  faild");
        return false;
    }
    printf("%p\n", libraryHandle);

    // Resolve in table order; stop at the first name the library lacks.
#define SKF_RESOLVE(name)                                                                \
    SkfApi.name = reinterpret_cast<decltype(SkfApi.name)>(dlsym(libraryHandle, #name)); \
    if (!SkfApi.name)                                                                    \
        return false;
    SKF_ENTRY_POINTS(SKF_RESOLVE)
#undef SKF_RESOLVE
    return true;
}
