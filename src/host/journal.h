// Lines for the administrator, on standard error: the journal keeps them under
// systemd. Plain text, one line each; never a password, PIN or key.
#pragma once

#include <QString>

void journalLine(const QString &line);

// How the host's lines begin, for the tools that read them back.
namespace journal_lines {
constexpr char kPresenceNotRecorded[] = "presence not recorded: ";
constexpr char kPresenceMarker[] = "presence marker: ";
constexpr char kDataDirectory[] = "data directory ";
} // namespace journal_lines
