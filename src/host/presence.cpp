// The token's presence on the host: the marker file and the framework's row set from a look at the token, at start-up,
// after USB events and after a session that held a look back; and --withdraw-presence.
#include "host/driver_utils.h"
#include "host/journal.h"
#include "host/paths.h"
#include "host/presence_monitor.h"
#include "host/presence_record.h"
#include "host/shell.h"
#include "service/driver_service.h"
#include "skf/library_helper.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
const QString kPresenceMarker = QLatin1String(paths::kPresenceMarker);
const QString kFrameworkDatabase = QLatin1String(paths::kFrameworkDatabase);

// Runs a command that creates or removes the presence marker; a command that
// fails is logged and the synchronisation goes on.
void runMarkerCommand(const QString &command)
{
    const QString failure = runShellCommand(command).failure;
    if (!failure.isEmpty())
        journalLine(QLatin1String(journal_lines::kPresenceMarker) + QStringLiteral("\"%1\" %2").arg(command, failure));
}

// Creates or removes the presence marker to match the token's presence.
void markPresence(bool present)
{
    const bool marked = QFileInfo::exists(kPresenceMarker);
    if (present && !marked)
        runMarkerCommand(QStringLiteral("touch ") + kPresenceMarker);
    else if (!present && marked)
        runMarkerCommand(QStringLiteral("rm ") + kPresenceMarker);
}
} // namespace

// Brings the presence marker and the framework's status row in line with the
// token presence of the moment. Runs at start-up and after USB devices came
// or went.
void LirnUkeyDriverVevovoDbusService::onListenDevAction()
{
    QElapsedTimer took;
    took.start();
    lookingAtPresence = true;
    const int count = countListedTokens(); // every token listed: a second one is a change too
    lookingAtPresence = false;
    const bool countChanged = lastTokenCount && *lastTokenCount != count;
    applyPresence(count);
    if (presenceMonitor)
        presenceMonitor->looked(countChanged, took.elapsed());
}

void LirnUkeyDriverVevovoDbusService::applyPresence(int tokenCount)
{
    const bool present = tokenCount > 0;
    markPresence(present);
    rowRecorder->record(present);
    reportPresenceChange(present);
    lastTokenCount = tokenCount;
}

// Watches USB devices through udev; without udev the presence is read at
// start-up only, as the one line written here says.
void LirnUkeyDriverVevovoDbusService::followPresence()
{
    auto *monitor = new PresenceMonitor(this);
    QString whyNot;
    if (!monitor->start(&whyNot)) {
        journalLine(QStringLiteral("token presence is read at start-up only: ") + whyNot);
        delete monitor;
        return;
    }
    connect(monitor, &PresenceMonitor::lookAgain, this, &LirnUkeyDriverVevovoDbusService::syncPresenceBetweenCalls);
    presenceMonitor = monitor;
}

// Runs from the event loop, so never inside a bus call. A caller that holds the
// token open is not disturbed: the look waits until the token is released.
void LirnUkeyDriverVevovoDbusService::syncPresenceBetweenCalls()
{
    presenceSyncPostponed = isDeviceOpen();
    if (presenceSyncPostponed) {
        if (!postponedLookDeadline.isActive())
            postponedLookDeadline.start();
        return;
    }
    postponedLookDeadline.stop();
    if (!hDev)
        skf::renewHelperForNewTokenNodes();
    onListenDevAction();
}

// A session that lasts (a user who does not type) does not keep the presence
// stale: the look runs all the same once it has waited long enough.
void LirnUkeyDriverVevovoDbusService::lookDespiteSession()
{
    if (!presenceSyncPostponed)
        return;
    presenceSyncPostponed = false;
    onListenDevAction();
}

// Called when a session ends, inside the call that ends it: the look is queued
// behind that call.
void LirnUkeyDriverVevovoDbusService::resumePostponedPresenceSync()
{
    if (!presenceSyncPostponed)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (presenceSyncPostponed)
                syncPresenceBetweenCalls();
        },
        Qt::QueuedConnection);
}

// One journal line per change; the start-up look only sets where it starts.
void LirnUkeyDriverVevovoDbusService::reportPresenceChange(bool present)
{
    const bool changed = lastTokenCount && (*lastTokenCount > 0) != present;
    if (!changed)
        return;
    if (!present) {
        journalLine(QStringLiteral("token removed"));
        return;
    }
    const QString label = printableText(getDeviceName());
    journalLine(label.isEmpty() ? QStringLiteral("token arrived")
                                : QStringLiteral("token ") + label + QStringLiteral(" arrived"));
}

bool DriverUtils::withdrawPresence()
{
    markPresence(false);
    if (!QFileInfo::exists(kFrameworkDatabase)) {
        journalLine(QLatin1String(journal_lines::kPresenceWithdrawn) + QStringLiteral("marker removed, ")
                    + kFrameworkDatabase + QStringLiteral(" does not exist"));
        return true;
    }
    RowUpdate update = updateDeviceStatus(false, kLookLockWaitMs);
    if (update.locked) {
        journalLine(QLatin1String(journal_lines::kWithdrawalWaits)
                    + QStringLiteral("up to %1 s for %2, locked by another process")
                          .arg(kWithdrawLockWaitMs / 1000)
                          .arg(kFrameworkDatabase));
        update = updateDeviceStatus(false, kWithdrawLockWaitMs);
    }
    if (!update.done) {
        presenceNotRecorded(update.failure);
        return false;
    }
    journalLine(QLatin1String(journal_lines::kPresenceWithdrawn) + QStringLiteral("marker removed, dev_info in ")
                + kFrameworkDatabase + QStringLiteral(" says 0"));
    return true;
}

bool DriverUtils::setDeviceStatus(bool present)
{
    const RowUpdate update = updateDeviceStatus(present, kLookLockWaitMs);
    if (!update.done)
        presenceNotRecorded(update.failure);
    return update.done;
}

// Flips this driver's row between 0 and 1; a row holding anything else, and
// every other row, stays as it is. The database belongs to the framework: a
// missing file is not created here.
RowUpdate DriverUtils::updateDeviceStatus(bool present, int lockWaitMs)
{
    RowUpdate result;
    if (!QFileInfo::exists(kFrameworkDatabase)) {
        result.failure = kFrameworkDatabase + QStringLiteral(" does not exist");
        return result;
    }
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(kFrameworkDatabase);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(lockWaitMs));
    if (!db.open()) {
        result.failure = QStringLiteral("cannot open %1: %2").arg(kFrameworkDatabase, db.lastError().text());
        return result;
    }
    {
        QSqlQuery query(db);
        result.done = query.prepare(QStringLiteral("update dev_info set status = :status "
                                                   "where symlink='input/ukeyvevovo' and status = :oldStatus"));
        if (result.done) {
            query.bindValue(QStringLiteral(":status"), present ? 1 : 0, QSql::In);
            query.bindValue(QStringLiteral(":oldStatus"), present ? 0 : 1, QSql::In);
            result.done = query.exec();
        }
        if (!result.done) {
            const QString code = query.lastError().nativeErrorCode();
            result.locked = code == QLatin1String("5") || code == QLatin1String("6"); // SQLITE_BUSY, SQLITE_LOCKED
            result.failure =
                QStringLiteral("updating dev_info in %1 failed: %2").arg(kFrameworkDatabase, query.lastError().text());
        }
    }
    db.close();
    return result;
}
