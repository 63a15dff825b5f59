// Runs ukeyctl check-library round after round on the simulated token and
// adds up the CPU time of it and of every process it started.
#include "check_library_time.h"

#include "common.h"
#include "token_fixture.h"

#include <QString>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The spawned ukeyctl gets the bench's own environment through this.
extern char **environ;

namespace bench {

namespace {

double micros(const timeval &t)
{
    return double(t.tv_sec) * 1e6 + double(t.tv_usec);
}

} // namespace

CheckLibraryResult measureCheckLibrary(int rounds)
{
    CheckLibraryResult result;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts from a fresh token holding no application, so every round does the
        // same work.
        makeBlankToken();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // stdin and stdout go to /dev/null, which drops the JSON output; stderr stays the bench's
        // own.
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        char program[] = "ukeyctl", command[] = "check-library", yes[] = "--yes", json[] = "--json";
        char *argv[] = {program, command, yes, json, nullptr};
        pid_t pid = 0;
        // The clock starts before the spawn, so wall time includes starting the program.
        const Stopwatch wall;
        const int error = posix_spawnp(&pid, program, &files, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&files);
        if (error != 0)
            die(QStringLiteral("cannot start ukeyctl check-library: %1").arg(QString::fromLocal8Bit(strerror(error))));
        int status = 0;
        struct rusage usage = {};
        // Retried on EINTR. The rusage wait4 fills in covers the child and the descendants it
        // waited for, so the helper's CPU is counted too.
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        result.wall.add(wall.micros());
        // A death by signal or a non-zero exit ends the run before its CPU is recorded.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            die(QStringLiteral("ukeyctl check-library did not say \"works\" on the simulated token (status %1)")
                    .arg(status));
        // User plus system time, in µs.
        result.cpu.add(micros(usage.ru_utime) + micros(usage.ru_stime));
    }
    return result;
}

} // namespace bench
