// The helper's standard error is never the daemon's journal stream: what the
// library writes there would carry the daemon's process id, user and name,
// and pass for the daemon's own lines. Under systemd (JOURNAL_STREAM names
// the daemon's stream) the helper opens a stream of its own, which the
// journal marks with the helper's process id and user; where that cannot be
// done, standard error goes to /dev/null. Elsewhere (a terminal, a test's
// pipe) the helper keeps the standard error it was given.
#include "confinement.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace skfhelper {
namespace {

constexpr char kJournalStdout[] = "/run/systemd/journal/stdout";
// The stream's header: identifier, unit, priority, level prefix, then
// forwarding to syslog, kmsg and console.
constexpr char kStreamHeader[] = "lirn-ukey-skf-helper\n\n6\n0\n0\n0\n0\n";

bool isJournalStream(int fd)
{
    const char *stream = getenv("JOURNAL_STREAM");
    struct stat info;
    if (!stream || fstat(fd, &info) != 0)
        return false;
    unsigned long long device = 0, inode = 0;
    return sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == info.st_dev && inode == info.st_ino;
}

int openJournalStream()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, kJournalStdout, sizeof kJournalStdout);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || write(fd, kStreamHeader, sizeof kStreamHeader - 1) != ssize_t(sizeof kStreamHeader - 1)) {
        close(fd);
        return -1;
    }
    shutdown(fd, SHUT_RD);
    return fd;
}

} // namespace

void separateStandardError()
{
    if (!isJournalStream(STDERR_FILENO))
        return;
    int own = openJournalStream();
    if (own < 0)
        own = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (own >= 0) {
        dup2(own, STDERR_FILENO);
        close(own);
    }
    unsetenv("JOURNAL_STREAM");
}

} // namespace skfhelper
