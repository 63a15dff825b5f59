// bench-floor: the least a Qt D-Bus daemon can be. It owns the driver's bus
// name and object path and answers one trivial method, so that the driver's
// start-up, round trips, memory and idleness can be set against it.
//
//   bench-floor     [--shell-children MARKER] [--token-library PATH] [--same-signatures]
//   bench-floor-sql [--shell-children MARKER] [--token-library PATH] [--database FILE]
//
// Without options it does nothing but that. --same-signatures answers, instead
// of its one method, trivial methods named and typed like three of the
// driver's queries (getDeviceCount, listfingers, getDeviceName), returning
// what the driver returns: what a call costs for its signature alone. The options add, one at a time,
// start-up work the driver does, so that each can be priced on its own:
//   --shell-children  the driver's two /bin/bash children, made the same way:
//                     "arch" and the touch of the presence marker MARKER
//   --token-library   the token library PATH loaded as the driver loads it,
//                     and the token count it asks for at start-up
//   --database        the driver's status update of its row in the framework's
//                     SQLite database FILE (bench-floor-sql only)
// The work runs before the name is claimed, in the driver's order.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

#ifdef FLOOR_WITH_DATABASE
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#endif

#include <dlfcn.h>
#include <stdio.h>

namespace {

const char kServiceName[] = "com.lirn.ukeyvevovodriver";
const char kObjectPath[] = "/com/lirn/ukeyvevovodriver";
const char kUsage[] = "usage: bench-floor [--shell-children MARKER] [--token-library PATH] [--same-signatures]"
#ifdef FLOOR_WITH_DATABASE
                      " [--database FILE]"
#endif
                      "\n";
constexpr int kExitUsage = 2;
constexpr int kExitNoName = 1;

struct Options {
    QString marker;       // empty: no shell children
    QString tokenLibrary; // empty: no token library
    QString database;     // empty: no database update
    bool sameSignatures = false;
};

bool parseOptions(const QStringList &args, Options &options)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &option = args[i];
        if (option == QLatin1String("--same-signatures")) {
            options.sameSignatures = true;
            continue;
        }
        if (i + 1 >= args.size())
            return false;
        const QString &value = args[++i];
        if (option == QLatin1String("--shell-children"))
            options.marker = value;
        else if (option == QLatin1String("--token-library"))
            options.tokenLibrary = value;
#ifdef FLOOR_WITH_DATABASE
        else if (option == QLatin1String("--database"))
            options.database = value;
#endif
        else
            return false;
    }
    return true;
}

// As the driver runs its shell commands: both channels open, waited for.
void runShell(const QString &command)
{
    QProcess child;
    child.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command}, QIODevice::ReadWrite);
    child.waitForFinished(30000);
    child.readAllStandardOutput();
}

// Loaded for good, as the driver loads it; then the one token call of the
// driver's start-up, the list of present tokens in a 64-byte buffer.
void loadTokenLibrary(const QString &path)
{
    void *library = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        fprintf(stderr, "bench-floor: cannot load %s: %s\n", qPrintable(path), dlerror());
        return;
    }
    using EnumDev = unsigned int (*)(int present, char *names, unsigned int *size);
    const auto enumDev = reinterpret_cast<EnumDev>(dlsym(library, "SKF_EnumDev"));
    if (!enumDev)
        return;
    char names[512] = {};
    unsigned int size = 64;
    enumDev(1, names, &size);
}

#ifdef FLOOR_WITH_DATABASE
// The driver's update of its row, through the same driver and statements.
void updateDeviceStatus(const QString &file)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(file);
    if (!db.open()) {
        fprintf(stderr, "bench-floor: cannot open %s\n", qPrintable(file));
        return;
    }
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("update dev_info set status = :status "
                                     "where symlink='input/ukeyvevovo' and status = :oldStatus"));
        query.bindValue(QStringLiteral(":status"), 1, QSql::In);
        query.bindValue(QStringLiteral(":oldStatus"), 0, QSql::In);
        query.exec();
    }
    db.close();
}
#endif

} // namespace

class FloorAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.lirn.BenchFloor")

public:
    explicit FloorAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}

public slots:
    int ping() { return 1; }
};

// Trivial methods with the signatures of three of the driver's queries, and
// the answers the driver gives for a present token and an enrolled user.
class SameSignaturesAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.lirn.BenchFloor")

public:
    explicit SameSignaturesAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}

public slots:
    int getDeviceCount() { return 1; }
    QStringList listfingers(const QString &) { return {QStringLiteral("UKey")}; }
    QString getDeviceName() { return QStringLiteral("UKey Sim"); }
};

namespace {

// The adaptor is attached to the application object, which the bus exports.
void attachAdaptor(QCoreApplication &app, bool sameSignatures)
{
    if (sameSignatures)
        new SameSignaturesAdaptor(&app);
    else
        new FloorAdaptor(&app);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parseOptions(app.arguments(), options)) {
        fputs(kUsage, stderr);
        return kExitUsage;
    }

    attachAdaptor(app, options.sameSignatures);
    if (!options.marker.isEmpty())
        runShell(QStringLiteral("arch"));
    if (!options.tokenLibrary.isEmpty())
        loadTokenLibrary(options.tokenLibrary);
    if (!options.marker.isEmpty())
        runShell(QStringLiteral("touch ") + options.marker);
#ifdef FLOOR_WITH_DATABASE
    if (!options.database.isEmpty())
        updateDeviceStatus(options.database);
#endif

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerService(QLatin1String(kServiceName))
        || !bus.registerObject(QLatin1String(kObjectPath), &app, QDBusConnection::ExportAdaptors)) {
        fprintf(stderr, "bench-floor: cannot own %s on the system bus\n", kServiceName);
        return kExitNoName;
    }
    return app.exec();
}

#include "bench_floor.moc"
