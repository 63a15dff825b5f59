// What `ukeyctl doctor` reads from the host around the daemon: systemd's view
// of its unit and its journal, the bus, the bus policy, the architecture and
// file permissions as root without capabilities meets them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

namespace ukeyctl {

// Whether systemd runs this system (it keeps /run/systemd/system).
bool systemdRunning();

// Whether the daemon owns its name on the system bus.
struct DaemonOnBus {
    QString description; // in words
    pid_t pid = 0;       // the owner's process id, 0 when nobody owns the name
};
DaemonOnBus daemonOnBus();

// The token as the running daemon counts it (getDeviceCount, getDeviceName),
// each answer awaited at most timeoutMs.
struct DaemonTokenView {
    QString error; // which call went unanswered, and why; empty when both were answered
    int count = 0;
    QString label;
};
DaemonTokenView askDaemonForToken(int timeoutMs);

struct UnitState {
    QString error; // why systemctl could not tell; empty when it could
    QString loadState, activeState, subState, result, mainPid;
    qint64 secondsInState = -1; // since the active state last changed; -1 when unknown
    // The packaged unit forbids writable executable memory; a drop-in may allow it.
    bool memoryDenyWriteExecute = true;
};
UnitState readUnitState(const QString &unit);

// The unit's journal in this boot: each line the daemon wrote, and when.
// Only the daemon's own lines count, as the journal's trusted fields tell
// them: written by uid 0 under the daemon's command name, and since its last
// start by its main process. The token library's helper (another user) and
// anything it starts can write to the journal too, but not as those.
struct JournalLine {
    qint64 realtimeUs = 0; // microseconds since the epoch
    QString text;
};
// The daemon's command name as the kernel keeps it: 15 characters.
QString daemonCommandName();
struct UnitJournal {
    QString error; // why the journal could not be read; empty when it could
    QList<JournalLine> lines;
    int lastStart = -1; // the index of the daemon's last start line; -1: it has not started in this boot
};
// mainPid: the unit's MainPID ("0" or empty when it has none; the last
// start's process is then taken as the daemon's).
UnitJournal readUnitJournal(const QString &unit, const QString &mainPid);

// The lines since the daemon last started, and those that say something went wrong.
struct JournalSince {
    QString error; // why the journal could not be read; empty when it could
    bool started = false;
    QStringList complaints;
    QStringList lines; // every line since the last start
    // What the token library's helper refused the library since then
    // ("token library SKF_X opened an IPv4 socket: refused"), news.
    QStringList refusals;
};

// A refusal line's parts: where ("SKF_EnumDev", "while loading", "between
// calls") and what ("opened an IPv4 socket"). False for another line.
bool parseRefusal(const QString &line, QString *where, QString *what);
JournalSince journalSinceStart(const UnitJournal &journal);

struct BusPolicy {
    QString file;  // empty when there is none
    QString error; // what is wrong with it; empty when it lets root own and call the name
};
QStringList busPolicyDirectories();
BusPolicy findBusPolicy();

// The daemon runs as root without capabilities: only the owner, group and
// other permission bits let it in.
bool readableByRootWithoutCapabilities(const struct stat &entry);
QString ownerAndMode(const struct stat &entry); // "owner uid 1000, mode 0644"
bool onReadOnlyFileSystem(const QString &path);

// Where the dynamic loader finds a dependency of library named by its file
// name ("libfoo.so.1"), as ldd reports it; name itself when ldd cannot tell.
QString dependencyPath(const QString &library, const QString &name);

// Who holds a lock on the file (/proc/locks): "PID 123 (sqlite3)", or
// "another process" when the holder is not to be seen from here; empty when
// no lock on it is listed.
QString lockHolder(const QString &path);

} // namespace ukeyctl
