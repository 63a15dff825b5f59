#include "skf/skf_api.h"
#include "skf/library_path.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

SkfApiTable SkfApi;

namespace {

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
    logError("lirn-ukey-driver-vevovo   DbusService   get arch  : --%s--", arch);
    snprintf(exePath, kLibraryPathSize, "%s", libraryPathForArch(arch));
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
