// The sandbox state each measurement starts from: the simulated token made
// with skfsim, the user's marker file, the presence marker and the
// framework's status row.
#pragma once

#include <QString>
#include <QStringList>

namespace bench {

inline const QString kTokenName = QStringLiteral("bench");
inline const QString kUser = QStringLiteral("bench");
inline const QString kPassword = QStringLiteral("bench-pass-42");

// Runs a program to its end; a failure ends the run.
void runTool(const QString &program, const QStringList &args);

// The main token, plugged and without applications, replacing any token of
// that name.
void makeBlankToken();
// The main token holding `others` applications of other users, then the
// user's own, so the user's comes last in the token's list; the user's marker
// file exists.
void makeTokenWithUser(int others);
void writeMarker(const QString &user);
void removeMarker(const QString &user);

// What the driver's start-up finds before each start: a token present, no
// presence marker, the status row at 0; so it runs both of its shell
// children and really updates the row.
void prepareStart();

} // namespace bench
