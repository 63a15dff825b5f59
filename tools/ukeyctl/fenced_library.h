// The token library loaded for ukeyctl as the daemon loads it. A child process
// of ukeyctl starts lirn-ukey-skf-helper through the daemon's own start-up
// (skf/library_helper.h) and calls the library through the daemon's entry
// points (skf/remote_entry_points.h): the library runs in the same program,
// under the same user and system call filter as the daemon's, never in
// ukeyctl. Where systemd runs, the child runs under the sandbox properties of
// the daemon's installed unit (systemd-run); elsewhere ukeyctl starts it
// itself. Only root may start it: the helper's user is root's to give, and
// the library is not to run as whoever asked.
//
// The child reports on standard output, one line at a time, so that what it
// wrote before a stall or a kill reaches ukeyctl; its standard error carries
// the daemon's lines about the helper (loader_lines.h) and whatever the
// library itself wrote, which ukeyctl reads as the library's words, never as
// fact. Closing the child's standard input asks it to finish at once, and to
// undo what it must first.
#pragma once

#include "skf/library_helper.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace ukeyctl {

// ------------------------------------------------------------ ukeyctl's side

// Whether ukeyctl runs as root, which starting the helper needs.
bool runsAsRoot();

// The daemon unit's sandbox properties as `systemd-run -p` takes them, read
// from the unit's text (`systemctl cat`, drop-ins included): every setting of
// [Service] but those of how the daemon starts and ends (Type, BusName,
// Exec*, Restart*, Timeout*, ...), which a child has no use for.
QStringList unitSandboxProperties(const QString &unitText);

// Whether the fenced child runs under the unit's sandbox: PID 1 is systemd.
bool fencedRunsUnderUnit();

struct FencedRun {
    QString cannotStart;    // why the child could not be started; empty when it was
    bool underUnit = false; // it ran under the unit's sandbox (systemd-run)
    bool finished = false;  // it ended by itself before the deadline
    bool ended = false;     // it ended at all (killed once the deadline passed)
    int status = 0;         // as waitpid gives it, once ended
    QByteArray report;      // its standard output
    QByteArray journal;     // its standard error (capped)
};

// Runs `ukeyctl ARGUMENTS` as the fenced child and waits for it until the
// deadline (milliseconds from now); a child still running then is killed,
// and reaping it may take until the bound. interrupted, looked at while
// waiting: once it is true, the child's standard input is closed.
FencedRun runFenced(const QStringList &arguments, qint64 deadlineMs, qint64 boundMs,
                    const std::function<bool()> &interrupted = {});

// ------------------------------------------------------------ the child's side

// Starts the helper for the library as the daemon starts it and, when it
// loaded the library, fills SkfApi with the daemon's entry points; a helper
// that fails in a call is replaced at the next one, as the daemon's is.
// False when no helper could be started (the child's standard error says why).
bool startFencedHelper(const std::string &library, skf::HelperHello *hello);

// Whether ukeyctl closed the child's standard input: it is to finish now.
bool fencedStopAsked();

} // namespace ukeyctl
