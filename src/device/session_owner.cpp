// The caller that opened the token. A greeter that crashes between its calls
// would otherwise leave the token held, and the presence looks postponed, for
// ever: when its bus connection leaves the bus, the session is released as
// releaseDevice releases it.
#include "service/driver_application.h"
#include "service/driver_service.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QMetaObject>

void LirnUkeyDriverVevovoDbusService::rememberSessionOwner()
{
    const QDBusContext *call = dynamic_cast<QDBusContext *>(parent());
    if (!call || !call->calledFromDBus())
        return; // opened on the daemon's own behalf
    sessionOwner = call->message().service();
    const QDBusConnection bus = call->connection();
    if (!sessionOwnerWatcher) {
        sessionOwnerWatcher =
            new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(sessionOwnerWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                &LirnUkeyDriverVevovoDbusService::endSessionOfCallerThatLeft);
    }
    sessionOwnerWatcher->setWatchedServices({sessionOwner});
    // Asked after the watch is in place: a caller gone before it is let go now.
    if (!bus.interface()->isServiceRegistered(sessionOwner))
        QMetaObject::invokeMethod(
            this, [this, owner = sessionOwner] { endSessionOfCallerThatLeft(owner); }, Qt::QueuedConnection);
}

void LirnUkeyDriverVevovoDbusService::forgetSessionOwner()
{
    sessionOwner.clear();
    if (sessionOwnerWatcher)
        sessionOwnerWatcher->setWatchedServices({});
}

void LirnUkeyDriverVevovoDbusService::endSessionOfCallerThatLeft(const QString &name)
{
    if (name.isEmpty() || name != sessionOwner)
        return;
    releaseDevice(deviceIndex);
}
