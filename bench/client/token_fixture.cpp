// Making the sandbox state a measurement starts from, with skfsim and plain files.
#include "token_fixture.h"

#include "common.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace bench {

void runTool(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        die(QStringLiteral("%1 %2 failed: %3")
                .arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()).trimmed()));
}

namespace {

void skfsim(const QStringList &args)
{
    runTool(QStringLiteral("skfsim"), args);
}

void addApplication(const QString &name, const QString &pin)
{
    skfsim({QStringLiteral("add-app"), kTokenName, name, QStringLiteral("--user-pin"), pin,
            QStringLiteral("--admin-pin"), pin});
}

} // namespace

// A new token in place of the old, with no USB event: the daemon measured
// sees a token that stays plugged in, and makes no presence look meanwhile.
void makeBlankToken()
{
    QProcess remove; // the token may not exist yet
    remove.start(QStringLiteral("skfsim"), {QStringLiteral("remove"), kTokenName, QStringLiteral("--no-event")});
    remove.waitForFinished(30000);
    skfsim({QStringLiteral("create"), kTokenName, QStringLiteral("--no-event")});
}

void makeTokenWithUser(int others)
{
    makeBlankToken();
    // Named to sort before the user, so the user's application is last both
    // in creation order and by name.
    for (int i = 1; i <= others; ++i)
        addApplication(QStringLiteral("another-%1").arg(i), QStringLiteral("other-pass-%1").arg(i));
    addApplication(kUser, kPassword);
    writeMarker(kUser);
}

void writeMarker(const QString &user)
{
    QDir().mkpath(kDataDir);
    QFile marker(kDataDir + user);
    if (!marker.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write %1").arg(marker.fileName()));
}

void removeMarker(const QString &user)
{
    QFile::remove(kDataDir + user);
}

void prepareStart()
{
    if (QFile::exists(kPresenceMarker) && !QFile::remove(kPresenceMarker))
        die(QStringLiteral("cannot remove %1").arg(kPresenceMarker));
    runTool(QStringLiteral("sqlite3"),
            {kFrameworkDatabase, QStringLiteral("update dev_info set status = 0 where symlink = 'input/ukeyvevovo'")});
}

} // namespace bench
