// LoadSKF(): the library path chosen by architecture and the library loaded in the helper, with the trace, syslog and
// journal lines of loading.
#include "skf/skf_api.h"
#include "skf/called_entry_points.h"
#include "skf/helper_words.h"
#include "skf/library_path.h"
#include "skf/library_helper.h"
#include "skf/loader_lines.h"
#include "skf/remote_entry_points.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <syslog.h>

SkfApiTable SkfApi;

namespace {

// The log is opened and closed around each message.
template <typename... Args>
void logError(const char *format, Args... args)
{
    openlog("lirn-ukey-driver-vevovo", LOG_CONS | LOG_PID, LOG_USER);
    syslog(LOG_ERR, format, args...);
    closelog();
}

bool isEntryPoint(const char *name)
{
#define SKF_ENTRY_MATCH(entry) \
    if (strcmp(name, #entry) == 0) \
        return true;
    SKF_ENTRY_POINTS(SKF_ENTRY_MATCH)
#undef SKF_ENTRY_MATCH
    return false;
}

// Those names of a ", "-separated list that pass the test, in its order.
std::string namesAmong(const std::string &names, bool (*test)(const char *))
{
    std::string kept;
    size_t from = 0;
    while (from < names.size()) {
        size_t end = names.find(", ", from);
        if (end == std::string::npos)
            end = names.size();
        const std::string name = names.substr(from, end - from);
        if (test(name.c_str()))
            kept += (kept.empty() ? "" : ", ") + name;
        from = end + 2;
    }
    return kept;
}

// Those names of a ", "-separated list that the driver calls.
std::string calledAmong(const std::string &names)
{
    return namesAmong(names, skf::isCalledEntryPoint);
}

} // namespace

void selectLibraryPath(const char *arch, char *exePath)
{
    logError("lirn-ukey-driver-vevovo   DbusService   get arch  : --%s--", arch);
    snprintf(exePath, kLibraryPathSize, "%s", libraryPathForArch(arch));
}

// The library is loaded by the helper process, never by the daemon: what
// the helper says of it is written here as the daemon's own loading was.
bool LoadSKF(const char *arch)
{
    char exePath[kLibraryPathSize];
    memset(exePath, 0, sizeof exePath);
    selectLibraryPath(arch, exePath);
    printf("%s%s\n", loader_lines::kStart, exePath);

    skf::HelperHello hello;
    if (!skf::startLibraryHelper(exePath, &hello))
        return false; // stalled or died while loading, or no helper: no token
    if (!hello.loaded) {
        skf::stopLibraryHelper();
        logError("%s", loader_lines::kOpenFailed);
        fprintf(stderr, "%s%s cannot be loaded: %s\n", loader_lines::kComplaint, exePath,
                skf::helperWords(hello.loadError).c_str());
        return false;
    }
    printf("%p\n", reinterpret_cast<void *>(uintptr_t(hello.libraryHandle)));
    skf::useHelperEntryPoints(hello.missing);
    if (hello.missing.empty())
        return true;
    // The helper's list, of the entry points there are: none of its words
    // but these names reach the journal.
    fprintf(stderr, "%s%s lacks entry points: %s%s\n", loader_lines::kComplaint, exePath, loader_lines::kHelperReports,
            namesAmong(hello.missing, isEntryPoint).c_str());
    // Half a library would fail dialogues halfway, after the token was
    // reported present: the driver works as without a library instead.
    const std::string missingCalled = calledAmong(hello.missing);
    if (!missingCalled.empty()) {
        fprintf(stderr, "%s%s is not used: the driver calls %s, which it lacks\n", loader_lines::kComplaint, exePath,
                missingCalled.c_str());
        SkfApi = SkfApiTable();
        skf::stopLibraryHelper();
    }
    return false;
}
