// The process that holds the token library for the daemon
// (lirn-ukey-skf-helper), as doctor finds it: the running daemon's child and
// how /proc says it is confined, and what the daemon's journal says of its
// helpers (the lines of src/skf/helper_*.cpp, src/skf/loader_lines.h).
#pragma once

#include "host_facts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace ukeyctl {

// The daemon's helper now, from /proc/PID/status.
struct LibraryHelper {
    pid_t pid = 0;   // 0: the daemon has none now
    QString program; // its program's file name
    bool noNewPrivileges = false;
    int seccomp = -1; // 0 none, 1 strict, 2 filter; -1: this kernel has no seccomp
    bool capabilitiesKnown = false;
    quint64 effectiveCapabilities = 0;
    bool uidKnown = false;
    uid_t uid = 0; // its real user id
};
LibraryHelper findLibraryHelper(pid_t daemon);

// What the journal says of the helpers in this boot, through every start of
// the daemon.
struct HelperJournal {
    // A helper's start: its confinement, and what it could not apply ("; "-separated).
    struct Start {
        pid_t pid = 0;
        QString confinement;
        QString unconfined;
    };
    enum class Failure { Stalled, Died, Malformed };
    // The failures of one kind in one entry point ("dlopen": while loading;
    // "": between calls), how the process ended where it died.
    struct Failures {
        QString entryPoint;
        Failure kind = Failure::Stalled;
        QString how;
        int times = 0;
        qint64 lastUs = 0; // when the last one was written
    };
    // The running daemon's: one written since its last start.
    struct BackOff {
        bool written = false;
        qint64 writtenUs = 0;
        int failures = 0, withinSeconds = 0, forSeconds = 0;
        bool helperStartedSince = false;
    };

    QList<Start> starts;
    QList<Failures> failures; // in the order of their first line
    // Failures of the library as it was before it last changed, not counted above.
    int earlierFailures = 0;
    BackOff backOff;
    // Why the running daemon starts no helper rather than one as root, from
    // its last such line since it (or a helper) last started; empty: none.
    QString notStartedAsRoot;

    const Start *startOf(pid_t pid) const;
    QStringList failedEntryPoints() const; // the named ones, each once, "dlopen" among them
};
// libraryChangedUs: when the library file last changed; failures before it
// were another library's.
HelperJournal readHelperJournal(const QList<JournalLine> &lines, qint64 libraryChangedUs);

} // namespace ukeyctl
