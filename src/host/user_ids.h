// User ids and the token applications named after them: the rule the daemon
// enrols by and `ukeyctl doctor` matches records and applications by.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// A user id names a file in the data directory, so it must name nothing
// else: not empty, not "." or "..", no "/" and no NUL.
bool isSafeUserId(const QString &userId);

// The name of the user's application on the token: the id's 8-bit form.
QByteArray applicationName(const QString &userId);

// The user whose application on the token has this name: the name decoded
// from the 8-bit encoding, or the empty (unsafe) id when the name is not one
// that applicationName makes for a safe id.
QString userIdOfApplication(const std::string &name);
