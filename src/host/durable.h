// Changes to the host's files that survive a power cut: a name created or
// removed in a directory is durable only once that directory is synced.
#pragma once

#include <QString>

// Syncs the directory at path; false when it cannot be opened or synced.
bool syncDirectory(const QString &path);

// Syncs the directory that holds path.
bool syncParentDirectory(const QString &path);

// Creates path and every missing parent, each synced into its own parent. A
// directory whose parent cannot be synced is removed again and the call fails.
bool makeDirectoriesDurably(const QString &path);
