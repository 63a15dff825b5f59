#include "host/driver_utils.h"
#include "host/journal.h"
#include "host/paths.h"
#include "host/shell.h"
#include "service/driver_service.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
const QString kPresenceMarker = QLatin1String(paths::kPresenceMarker);
const QString kFrameworkDatabase = QLatin1String(paths::kFrameworkDatabase);

// Creates or removes the presence marker; a command that fails is logged and
// the start-up goes on.
void runMarkerCommand(const QString &command)
{
    const QString failure = runShellCommand(command).failure;
    if (!failure.isEmpty())
        journalLine(QStringLiteral("presence marker: \"%1\" %2").arg(command, failure));
}

void presenceNotRecorded(const QString &reason)
{
    journalLine(QStringLiteral("presence not recorded: ") + reason);
}
} // namespace

// Brings the presence marker and the framework's status row in line with the
// token presence of the moment. Runs once, at start-up.
void LirnUkeyDriverVevovoDbusService::onListenDevAction()
{
    const bool present = getDeviceCount() > 0;
    const bool marked = QFileInfo::exists(kPresenceMarker);
    if (present && !marked)
        runMarkerCommand(QStringLiteral("touch ") + kPresenceMarker);
    else if (!present && marked)
        runMarkerCommand(QStringLiteral("rm ") + kPresenceMarker);
    DriverUtils::instance()->setDeviceStatus(present);
}

// Flips this driver's row between 0 and 1; a row holding anything else, and
// every other row, stays as it is. The database belongs to the framework: a
// missing file is not created here.
bool DriverUtils::setDeviceStatus(bool present)
{
    if (!QFileInfo::exists(kFrameworkDatabase)) {
        presenceNotRecorded(kFrameworkDatabase + QStringLiteral(" does not exist"));
        return false;
    }
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, true)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(kFrameworkDatabase);
    if (!db.open()) {
        presenceNotRecorded(QStringLiteral("cannot open %1: %2").arg(kFrameworkDatabase, db.lastError().text()));
        return false;
    }
    bool updated = false;
    {
        QSqlQuery query(db);
        updated = query.prepare(QStringLiteral("update dev_info set status = :status "
                                               "where symlink='input/ukeyvevovo' and status = :oldStatus"));
        if (updated) {
            query.bindValue(QStringLiteral(":status"), present ? 1 : 0, QSql::In);
            query.bindValue(QStringLiteral(":oldStatus"), present ? 0 : 1, QSql::In);
            updated = query.exec();
        }
        if (!updated)
            presenceNotRecorded(QStringLiteral("updating dev_info in %1 failed: %2")
                                    .arg(kFrameworkDatabase, query.lastError().text()));
    }
    db.close();
    return updated;
}
