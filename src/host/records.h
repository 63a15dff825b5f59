// Enrolment records: one empty marker file per user in the data directory.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// A user id names a file in the data directory, so it must name nothing
// else: not empty, not "." or "..", no "/" and no NUL.
bool isSafeUserId(const QString &userId);

// A user id the driver enrols and verifies: safe, and its 8-bit form fits the
// token's application-name buffer (511 bytes and the terminating NUL).
bool isEnrollableUserId(const QString &userId);

// The name of the user's application on the token: the id's 8-bit form.
QByteArray applicationName(const QString &userId);

QString markerPath(const QString &userId);

// Records live only in the data directory itself: where a link stands in
// its place there are none, and none are written or removed through it.

// Whether anything at all stands at the user's marker path (a dangling link too).
bool markerExists(const QString &userId);

// Creates the user's marker file empty, or empties it. Never follows a link
// planted at the marker path, nor waits for a reader of a pipe planted there.
bool writeMarker(const QString &userId);

// Removes whatever stands at the user's marker path; nothing for an unsafe id.
// True when no marker is left.
bool removeMarker(const QString &userId);

// The user whose application on the token has this name: the name decoded
// from the 8-bit encoding, or the empty (unsafe) id when the name is not one
// that applicationName makes for a safe id.
QString userIdOfApplication(const std::string &name);
