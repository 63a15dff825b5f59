// Pieces of the harness shared between its source files; not for tests.
#ifndef UKEYTEST_HARNESS_INTERNAL_H
#define UKEYTEST_HARNESS_INTERNAL_H

#include <QDBusConnection>
#include <QString>

#include <sys/types.h>

namespace ukeytest::detail {

// Aborts the test binary, before it touches anything, unless it runs inside
// scripts/sandbox: the helpers below rewrite the host's fixed paths otherwise.
void requireSandbox();

// Kills and reaps every daemon started by a live Daemon object.
void killAllDaemons();

// Waits until every datagram sent to /dev/log so far has been written to
// $SANDBOX_SYSLOG.
void syncSyslog();

// The harness's own connection to the sandbox's system bus.
QDBusConnection watcherConnection();

// Process id of the owner of name on the bus, or -1 when the name has none.
qint64 ownerPid(const QString &name);

} // namespace ukeytest::detail

#endif // UKEYTEST_HARNESS_INTERNAL_H
