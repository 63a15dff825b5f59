#include "host/driver_utils.h"
#include "host/paths.h"
#include "host/shell.h"
#include "service/driver_service.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {
const QString kPresenceMarker = QLatin1String(paths::kPresenceMarker);
const QString kFrameworkDatabase = QLatin1String(paths::kFrameworkDatabase);
}

// Brings the presence marker and the framework's status row in line with the
// token presence of the moment. Runs once, at start-up.
void LirnUkeyDriverVevovoDbusService::onListenDevAction()
{
    const bool present = getDeviceCount() > 0;
    const bool marked = QFileInfo::exists(kPresenceMarker);
    if (present && !marked)
        runShell(QStringLiteral("touch ") + kPresenceMarker);
    else if (!present && marked)
        runShell(QStringLiteral("rm ") + kPresenceMarker);
    DriverUtils::instance()->setDeviceStatus(present);
}

// Flips this driver's row between 0 and 1; a row holding anything else, and
// every other row, stays as it is. The database belongs to the framework: a
// missing file is not created here.
bool DriverUtils::setDeviceStatus(bool present)
{
    if (!QFileInfo::exists(kFrameworkDatabase))
        return false;
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, true)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(kFrameworkDatabase);
    if (!db.open())
        return false;
    bool updated = false;
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("update dev_info set status = :status "
                                     "where symlink='input/ukeyvevovo' and status = :oldStatus"));
        query.bindValue(QStringLiteral(":status"), present ? 1 : 0, QSql::In);
        query.bindValue(QStringLiteral(":oldStatus"), present ? 0 : 1, QSql::In);
        updated = query.exec();
    }
    db.close();
    return updated;
}
