// Lines for the administrator, on standard error: the journal keeps them under
// systemd. Plain text, one line each; never a password, PIN or key.
#pragma once

#include <QString>

void journalLine(const QString &line);
