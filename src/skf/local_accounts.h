// The helper's user and group as the package makes them: systemd-sysusers
// writes them to /etc/passwd and /etc/group, which are read here directly.
// The name service is not asked: its modules (systemd's userdb among them)
// would be loaded into the daemon and the helper at every lookup.
#pragma once

#include <sys/types.h>

namespace skf {

bool localUser(const char *name, uid_t &uid, gid_t &gid);
bool localGroup(const char *name, gid_t &gid);

} // namespace skf
