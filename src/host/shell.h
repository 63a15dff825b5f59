// Shell commands the daemon runs. It asks `arch` for the machine's
// architecture (once, at start-up, to choose the token library) and creates
// and removes the presence marker with `touch` and `rm`, each as a child
// "/bin/bash -c COMMAND": that is how this driver behaves by design, and the
// host sees it (a host without /bin/bash gets the default library and no marker,
// and the journal says the marker command did not run), so it is kept rather
// than replaced by uname() or open() and unlink().
//
// ukeyctl does not follow it where it need not: `ukeyctl verify` finds the
// library from uname's machine field (libraryPathForThisMachine(), in
// skf/library_path.h); only `ukeyctl doctor`'s token library check runs `arch`
// through here, to pick the library exactly as the daemon will.
#pragma once

#include <QByteArray>
#include <QString>

// What a shell command left behind.
struct ShellResult {
    QByteArray output; // what it wrote on standard output
    // Why it did not succeed, in words: "failed with exit status N" or "did not
    // run: <reason>"; empty when it exited with status 0.
    QString failure;
};

// Runs command with "/bin/bash -c" and waits at most 30 s; a child still
// running after the wait is killed.
ShellResult runShellCommand(const QString &command);

// The same, for a command whose outcome only its output tells.
QByteArray runShell(const QString &command);

// What `arch` says, without its line end: the name that chooses the token
// library (empty when it cannot run).
QString machineArchitecture();
