// A token library that stalls: the driver gives up on it. The token cannot be
// used while its library hangs, so its presence is withdrawn, and the driver
// ends with a failure: the service manager restarts it, and stops doing so
// when the stalls repeat (the unit's start limit).
#include "service/driver_service.h"

#include "skf/call_watch.h"
#include "skf/loader_lines.h"

#include <QCoreApplication>
#include <QFile>

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// This very program, as the package's removal runs it: --withdraw-presence.
std::string withdrawingProgram;

void writeStallLine(const char *entryPoint, int waitedSeconds)
{
    char line[256];
    const int length = snprintf(line, sizeof line, "%s%s%s%d%s\n", loader_lines::kStalled, entryPoint,
                                loader_lines::kStalledAfter, waitedSeconds, loader_lines::kStalledEnd);
    if (length > 0)
        fwrite(line, 1, size_t(length) < sizeof line ? size_t(length) : sizeof line - 1, stderr);
}

// On the bound's own thread, while the event loop sits in the call: the
// withdrawal runs as a process of its own, the way the package's removal runs
// it, and shares nothing with the stuck thread.
void giveUpOnTokenLibrary(const char *entryPoint, int waitedSeconds)
{
    writeStallLine(entryPoint, waitedSeconds);
    char *const argv[] = {const_cast<char *>(withdrawingProgram.c_str()),
                          const_cast<char *>("--withdraw-presence"), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) == 0)
        waitpid(child, nullptr, 0);
    fflush(stdout);
    _exit(EXIT_FAILURE);
}

} // namespace

void LirnUkeyDriverVevovoDbusService::boundTokenCalls()
{
    withdrawingProgram = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    if (!skf::watchCalls(giveUpOnTokenLibrary))
        perror("token library calls are not bounded: timer_create");
}
