// The daemon's unit, reproduced in a child process of ukeyctl: what the token
// library meets when the daemon loads it. Each function returns why it could
// not do its part; empty when it did.
#pragma once

#include <QString>

#include <sys/types.h>

namespace ukeyctl {

// Enters the mount and IPC namespaces of process pid (the running daemon), so
// that the token library sees the daemon's /tmp (PrivateTmp=) and its
// semaphores (PrivateIPC=). Only while this process has one thread.
QString joinNamespacesOf(pid_t pid);

// No writable executable memory, as MemoryDenyWriteExecute=yes makes it: the
// kernel's own setting (PR_SET_MDWE) where it has one, else the system call
// filter systemd installs for it. how receives which of the two.
QString denyWriteExecute(QString *how);

} // namespace ukeyctl
