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
