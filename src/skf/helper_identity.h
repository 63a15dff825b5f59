// The identity the token library's helper runs under: a system user and
// group of its own, which the package creates (sysusers.d). Owning no file of
// the daemon's and holding no capability, the library cannot write, read or
// signal what is the daemon's on any kernel, landlock or not.
//
// The daemon runs as root without capabilities but these:
//   CAP_SETUID, CAP_SETGID  permitted, and effective only in the child that
//                           becomes the helper's user, between vfork and exec;
//   CAP_KILL                effective all along: it ends a stalled helper
//                           (another user's process), and the kernel checks
//                           the helper's death signal (PR_SET_PDEATHSIG) like
//                           a kill from the dying daemon, which no one can
//                           raise a capability for.
#pragma once

#include <sys/types.h>

namespace skf {

// The system user and its group, both of this name.
constexpr char kHelperUser[] = "lirn-ukey-skf";
// The environment variable that tells the helper which user it was started
// as, for its start line: it has no need to read the user database itself.
constexpr char kHelperUserVariable[] = "LIRN_UKEY_HELPER_USER";

struct HelperIdentity {
    bool found = false; // the user exists, and this process may become it
    uid_t uid = 0;
    gid_t gid = 0;
};

// The helper's user, looked up now (the package may create it while the
// daemon runs). Not found when there is no such user, it is root, or this
// process may not take it (CAP_SETUID and CAP_SETGID not permitted): the
// helper then runs as the daemon's user and says that it does.
HelperIdentity helperIdentity();

// At start-up, before any thread: keeps CAP_SETUID, CAP_SETGID and CAP_KILL
// permitted where this process has them, CAP_KILL effective, and nothing
// else in any set.
void keepOnlyHelperCapabilities();

// In the child between fork and exec (only system calls): becomes identity,
// with no supplementary group and no capability left. 0, or the errno of the
// step that failed.
int becomeHelperIdentity(const HelperIdentity &identity);

} // namespace skf
