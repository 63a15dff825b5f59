// Lines for the administrator, on standard error: the journal keeps them under
// systemd. Plain text, one line each; never a password, PIN or key.
#pragma once

#include <QString>

void journalLine(const QString &line);

// Text from the token (a label, an application name) as a journal line may
// carry it: what is not printable becomes '?'.
QString printableText(QString text);

// "presence not recorded: REASON": the framework's row or the marker could not
// be brought in line with the token's presence.
void presenceNotRecorded(const QString &reason);

// How the host's lines begin, for the tools that read them back.
namespace journal_lines {
constexpr char kPresenceNotRecorded[] = "presence not recorded: ";
// A row update that failed because another process holds the framework's
// database ends "; trying again for up to N s" (the first failure only); the
// success that follows: "presence recorded: dev_info in DB says 1, at try N".
constexpr char kTryingAgain[] = "; trying again for up to ";
constexpr char kPresenceRecorded[] = "presence recorded: ";
// --withdraw-presence meeting a locked database: "presence withdrawal waits up
// to N s for DB, locked by another process"; its outcome, always:
// "presence withdrawn: ..." or a "presence not recorded: ..." line.
constexpr char kWithdrawalWaits[] = "presence withdrawal waits ";
constexpr char kPresenceWithdrawn[] = "presence withdrawn: ";
constexpr char kPresenceMarker[] = "presence marker: ";
constexpr char kDataDirectory[] = "data directory ";
// An enrolment refused because the token holds applications (of another
// program, of another user): "enrolment refused: the token already holds
// applications A, B; it is enrolled only while it holds none, and a reset
// deletes them too". The names as the token lists them, not printable bytes
// as '?', ", "-separated (a name may hold ", " itself).
constexpr char kEnrolmentRefused[] = "enrolment refused: the token already holds applications ";
constexpr char kEnrolmentRefusedEnd[] = "; it is enrolled only while it holds none, and a reset deletes them too";
// A user PIN the token refused: "verification for USER refused: wrong
// password, N tries left", "... refused: the token's PIN for USER is locked".
constexpr char kVerificationRefused[] = "verification for ";
} // namespace journal_lines
