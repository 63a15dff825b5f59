#pragma once

#include <QByteArray>
#include <QString>

// Runs command with "/bin/bash -c", waits at most 30 s and returns what it
// wrote on standard output. Neither the start nor the exit status is tested;
// a child still running after the wait is killed.
QByteArray runShell(const QString &command);
