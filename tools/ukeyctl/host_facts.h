// What `ukeyctl doctor` reads from the host around the daemon: systemd's view
// of its unit and its journal, the bus, the bus policy, the architecture and
// file permissions as root without capabilities meets them.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace ukeyctl
{

// Whether systemd runs this system (it keeps /run/systemd/system).
bool systemdRunning();

// Whether the daemon owns its name on the system bus, in words.
QString daemonOnBus();

struct UnitState {
    QString error;   // why systemctl could not tell; empty when it could
    QString loadState, activeState, subState, result, mainPid;
    // The packaged unit forbids writable executable memory; a drop-in may allow it.
    bool memoryDenyWriteExecute = true;
};
UnitState readUnitState(const QString &unit);

// The unit's journal lines since the daemon last started that say something
// went wrong.
struct JournalSince {
    QString error;   // why the journal could not be read; empty when it could
    bool started = false;
    QStringList complaints;
};
JournalSince readJournalSinceStart(const QString &unit);

struct BusPolicy {
    QString file;    // empty when there is none
    QString error;   // what is wrong with it; empty when it lets root own and call the name
};
QStringList busPolicyDirectories();
BusPolicy findBusPolicy();

// The daemon runs as root without capabilities: only the owner, group and
// other permission bits let it in.
bool readableByRootWithoutCapabilities(const struct stat &entry);
QString ownerAndMode(const struct stat &entry);   // "owner uid 1000, mode 0644"
bool onReadOnlyFileSystem(const QString &path);

}   // namespace ukeyctl
