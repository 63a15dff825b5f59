// A token library that stalls, crashes or answers out of form takes only its
// helper process with it (src/skf/helper_channel.cpp): the call that met it
// has its failure answer, and the driver runs on. The token cannot be used
// while its library fails, so its presence is withdrawn, and a session that
// held the token ends: its handles died with the helper. Once a new helper
// answers, a look at the token brings its presence back.
#include "service/driver_service.h"

#include "skf/library_helper.h"

#include <QMetaObject>

void LirnUkeyDriverVevovoDbusService::watchTokenLibrary()
{
    // Runs inside the failed call: what follows waits until that call is over.
    skf::onLibraryFailure([this] {
        QMetaObject::invokeMethod(this, &LirnUkeyDriverVevovoDbusService::withdrawAfterLibraryFailure,
                                  Qt::QueuedConnection);
    });
    // A look that replaced the helper records what it sees itself.
    skf::onHelperReplaced([this] {
        if (!lookingAtPresence)
            QMetaObject::invokeMethod(this, &LirnUkeyDriverVevovoDbusService::syncPresenceBetweenCalls,
                                      Qt::QueuedConnection);
    });
}

void LirnUkeyDriverVevovoDbusService::withdrawAfterLibraryFailure()
{
    if (hDev)
        releaseDevice(deviceIndex);
    presenceSyncPostponed = false;
    postponedLookDeadline.stop();
    applyPresence(0); // as recorded: a token the next helper counts is a change
}
