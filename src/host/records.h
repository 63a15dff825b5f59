// Enrolment records: one empty marker file per user in the data directory.
#pragma once

#include "host/user_ids.h"

#include <QString>

// A user id the driver enrols and verifies: safe, and its 8-bit form fits the
// token's application-name buffer (511 bytes and the terminating NUL).
bool isEnrollableUserId(const QString &userId);

QString markerPath(const QString &userId);

// Records live only in the data directory itself: where a link stands in
// its place there are none, and none are written or removed through it.

// Whether anything at all stands at the user's marker path (a dangling link too).
bool markerExists(const QString &userId);

// Creates the user's marker file empty and syncs it and the data directory.
// Fails when anything stands at the marker path already (never following a
// link, never opening a pipe planted there), and when a sync fails: the file
// is then removed again, so a record is durable or not there at all.
bool writeMarker(const QString &userId);

// Removes whatever stands at the user's marker path; nothing for an unsafe id.
// True when no marker is left and the data directory was synced after the
// removal: a removal that a power cut could undo is not reported done.
bool removeMarker(const QString &userId);
