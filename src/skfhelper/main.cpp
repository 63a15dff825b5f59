// lirn-ukey-skf-helper LIBRARY [NODE...]: loads the vendor's token library
// in a confined process of its own and calls it on the daemon's behalf, over
// the channel the daemon hands over as descriptor 3 (skf/helper_protocol.h).
//
// The daemon walled it in before its exec (skf/helper_fence.h). It dies with
// the daemon, keeps no descriptor but the standard ones and the channel, puts
// up the same walls again and its own system call filter, which reports
// refusals and refuses execve (the NODEs are the token's device nodes the
// daemon found for the helper's group), loads the library, sends one Hello,
// then answers requests until the daemon closes the channel.
#include "confinement.h"
#include "library.h"
#include "refusals.h"
#include "serve.h"
#include "skf/helper_protocol.h"
#include "skf/wire.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using helper_protocol::kChannelFd;

// Killed when the daemon goes; a daemon already gone before this was set
// left the helper to init.
void dieWithParent()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() == 1)
        _exit(1);
}

// Closes every descriptor above the channel: nothing the daemon had open
// reaches the library.
void closeOtherDescriptors()
{
    if (close_range(kChannelFd + 1, ~0U, 0) == 0)
        return;
    std::vector<int> open;
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(fds)) {
            const int fd = atoi(entry->d_name);
            if (fd > kChannelFd && fd != dirfd(fds))
                open.push_back(fd);
        }
        closedir(fds);
    } else {
        for (int fd = kChannelFd + 1; fd < sysconf(_SC_OPEN_MAX) && fd < 65536; ++fd)
            open.push_back(fd);
    }
    for (int fd : open)
        close(fd);
}

std::string capped(const std::string &text)
{
    return text.substr(0, helper_protocol::kMaxText);
}

bool sendHello(const skfhelper::Library &library, const skfhelper::Confinement &confinement)
{
    wire::Writer hello;
    const std::string loadError = capped(library.loadError), missing = capped(library.missing),
                      applied = capped(confinement.applied), unconfined = capped(confinement.unconfined);
    hello.u32(helper_protocol::kHelloVersion);
    hello.u32(library.handle ? 1 : 0);
    hello.bytes(loadError.data(), loadError.size());
    hello.u64(uint64_t(reinterpret_cast<uintptr_t>(library.handle)));
    hello.bytes(missing.data(), missing.size());
    hello.bytes(applied.data(), applied.size());
    hello.bytes(unconfined.data(), unconfined.size());
    skfhelper::appendNewRefusals(hello);
    return hello.ok() && send(kChannelFd, hello.data(), hello.size(), MSG_NOSIGNAL) == ssize_t(hello.size());
}

} // namespace

int main(int argc, char **argv)
{
    dieWithParent();
    closeOtherDescriptors();
    skfhelper::separateStandardError();
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY [NODE...] (started by the daemon)\n", helper_protocol::kProgramName);
        return 2;
    }
    const skfhelper::Confinement confinement = skfhelper::confine(std::vector<std::string>(argv + 2, argv + argc));
    skfhelper::Library library;
    skfhelper::loadLibrary(argv[1], library); // refusals while loading: "where" starts at kWhileLoading
    skfhelper::enterPlace(helper_protocol::kBetweenCalls);
    if (!sendHello(library, confinement)) {
        fprintf(stderr, "%s: cannot send the hello: %s\n", helper_protocol::kProgramName, strerror(errno));
        return 1;
    }
    // Once the daemon is done with it, nothing more of the library runs: no
    // destructor or exit handler of its may stall or crash the way out.
    fflush(stderr);
    _exit(skfhelper::serve(kChannelFd, library));
}
