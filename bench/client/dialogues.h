// The framework's dialogues with the driver, as the framework holds them:
// each from openDevice to releaseDevice, waiting for each signal before the
// next call. Any answer but success ends the run.
#pragma once

#include "driver_client.h"

#include <QString>

namespace bench {

void enrollDialogue(DriverClient &client, const QString &user, const QString &password);
void verifyDialogue(DriverClient &client, const QString &user, const QString &password);
// Removes the user's application and marker file (not a timed dialogue).
void deleteEnrolment(DriverClient &client, const QString &user);

} // namespace bench
