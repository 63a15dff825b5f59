#include "skf/skf_api.h"
#include "skf/called_entry_points.h"
#include "skf/library_path.h"
#include "skf/loader_lines.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <string>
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

// Adds a name to a comma-separated list.
void appendName(std::string &list, const char *name)
{
    if (!list.empty())
        list += ", ";
    list += name;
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
    printf("%s%s\n", loader_lines::kStart, exePath);

    libraryHandle = dlopen(exePath, RTLD_NOW | RTLD_GLOBAL);
    if (!libraryHandle) {
        const char *reason = dlerror();
        logError("%s", loader_lines::kOpenFailed);
        fprintf(stderr, "%s%s cannot be loaded: %s\n", loader_lines::kComplaint, exePath, reason ? reason : "");
        return false;
    }
    printf("%p\n", libraryHandle);

    // Every name is looked up, so that the journal can name all that are missing.
    std::string missing;
    std::string missingCalled;
#define SKF_RESOLVE(name)                                                                \
    SkfApi.name = reinterpret_cast<decltype(SkfApi.name)>(dlsym(libraryHandle, #name)); \
    if (!SkfApi.name) {                                                                  \
        appendName(missing, #name);                                                      \
        if (skf::isCalledEntryPoint(#name))                                              \
            appendName(missingCalled, #name);                                            \
    }
    SKF_ENTRY_POINTS(SKF_RESOLVE)
#undef SKF_RESOLVE
    if (missing.empty())
        return true;
    fprintf(stderr, "%s%s lacks entry points: %s\n", loader_lines::kComplaint, exePath, missing.c_str());
    // Half a library would fail dialogues halfway, after the token was
    // reported present: the driver works as without a library instead.
    if (!missingCalled.empty()) {
        fprintf(stderr, "%s%s is not used: the driver calls %s, which it lacks\n", loader_lines::kComplaint, exePath,
                missingCalled.c_str());
        SkfApi = SkfApiTable();
    }
    return false;
}
