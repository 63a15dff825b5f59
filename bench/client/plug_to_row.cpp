// Measuring plug to row: udev messages sent into the sandbox, the framework's row polled until it changes, and the
// steps of a look timed on their own in the same rounds.
#include "plug_to_row.h"

#include "common.h"
#include "server.h"
#include "token_fixture.h"

#include "host/driver_utils.h"
#include "host/shell.h"
#include "sim/uevent.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace bench {

namespace {

const QString kDatabaseDir = QFileInfo(kFrameworkDatabase).path();
const QByteArray kJournalName = QFileInfo(kFrameworkDatabase).fileName().toUtf8() + "-journal";
// Longer than the daemon's looks after an event: the next plug finds it quiet.
constexpr int kQuietMs = 1600;
// The daemon looks for 10 s after a message, its last look at or after that:
// a slow token whose row has not said 1 by then was never seen.
constexpr int kSlowTokenGiveUpMs = 12000;
// The slow token's messages, apart from the other plug's.
constexpr int kSlowTokenDevices = 10000;

QString driverRow()
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {kFrameworkDatabase, QStringLiteral("select status from dev_info "
                                                                                "where symlink='input/ukeyvevovo'")});
    sqlite.waitForFinished(10000);
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

// The row once it can be read: just after a commit the writer may still hold
// its lock, and sqlite3 then prints nothing.
QString readableRow()
{
    QString row;
    for (int waited = 0; (row = driverRow()) != QLatin1String("0") && row != QLatin1String("1"); waited += 10) {
        if (waited > 10000)
            die(QStringLiteral("the framework's row cannot be read: \"%1\"").arg(row));
        QThread::msleep(10);
    }
    return row;
}

void waitForRow(const QString &status)
{
    for (int waited = 0; driverRow() != status; waited += 10) {
        if (waited > 10000)
            die(QStringLiteral("the framework's row never became %1").arg(status));
        QThread::msleep(10);
    }
}

// The moment SQLite removes the rollback journal beside the database: the
// row update is committed.
class CommitWatch
{
public:
    CommitWatch() : fd_(inotify_init1(IN_CLOEXEC))
    {
        if (fd_ < 0 || inotify_add_watch(fd_, QFile::encodeName(kDatabaseDir).constData(), IN_DELETE) < 0)
            die(QStringLiteral("cannot watch %1").arg(kDatabaseDir));
    }
    ~CommitWatch() { ::close(fd_); }

    bool waitForCommit(int timeoutMs)
    {
        alignas(inotify_event) char buffer[4096];
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            pollfd ready = {fd_, POLLIN, 0};
            if (poll(&ready, 1, int(timeoutMs - waited.elapsed())) <= 0)
                return false;
            const ssize_t length = read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && kJournalName == event->name)
                    return true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int fd_;
};

void sendPlugMessage(int round)
{
    const skfsim::UEvent event{"add", "/devices/bench/usb1/1-" + std::to_string(round), "usb", "usb_device",
                               uint64_t(1000 + round)};
    std::string error;
    if (!skfsim::sendUEvents({event}, skfsim::UEventFormat::Udev, &error))
        die(QStringLiteral("cannot send the udev message: %1").arg(QString::fromStdString(error)));
}

// When the simulated library lists the token, in ms since the epoch.
qint64 listedFromMs()
{
    QProcess skfsim;
    skfsim.start(QStringLiteral("skfsim"), {QStringLiteral("show"), kTokenName, QStringLiteral("--json")});
    if (!skfsim.waitForFinished(30000) || skfsim.exitStatus() != QProcess::NormalExit || skfsim.exitCode() != 0)
        die(QStringLiteral("skfsim show %1 --json failed").arg(kTokenName));
    const QJsonObject token = QJsonDocument::fromJson(skfsim.readAllStandardOutput()).object();
    const qint64 listedFrom = qint64(token.value(QStringLiteral("listed_from_ms")).toDouble());
    if (listedFrom <= 0)
        die(QStringLiteral("skfsim gives no listing time for a token plugged with --delay"));
    return listedFrom;
}

double wallClockMicros()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// The token pulled out and the daemon quiet again: the row at 0.
void unplugAndSettle()
{
    runTool(QStringLiteral("skfsim"), {QStringLiteral("unplug"), kTokenName});
    waitForRow(QStringLiteral("0"));
    QThread::msleep(kQuietMs);
}

double plugOnce(int round)
{
    runTool(QStringLiteral("skfsim"), {QStringLiteral("plug"), kTokenName, QStringLiteral("--no-event")});
    CommitWatch commit;
    QElapsedTimer clock;
    clock.start();
    sendPlugMessage(round);
    if (!commit.waitForCommit(10000))
        die(QStringLiteral("no row update within 10 s of the plug's udev message"));
    const double micros = clock.nsecsElapsed() / 1000.0;
    waitForRow(QStringLiteral("1"));
    return micros;
}

// A token that the library lists kListingDelayMs after its plug, its message
// sent at once: the daemon's looks after the message must find it. From the
// listing (skfsim's, in whole ms) to the commit that makes the row 1; false
// when the row never said 1.
bool plugListedLaterOnce(int round, double *micros)
{
    runTool(QStringLiteral("skfsim"), {QStringLiteral("plug"), kTokenName, QStringLiteral("--delay"),
                                       QString::number(kListingDelayMs), QStringLiteral("--no-event")});
    CommitWatch commit;
    QElapsedTimer clock;
    clock.start();
    sendPlugMessage(kSlowTokenDevices + round);
    const qint64 listedFrom = listedFromMs();
    for (qint64 left; (left = kSlowTokenGiveUpMs - clock.elapsed()) > 0;) {
        if (!commit.waitForCommit(int(left)))
            break;
        const double committed = wallClockMicros();
        if (readableRow() == QLatin1String("1")) {
            *micros = committed - listedFrom * 1000.0;
            return true;
        }
    }
    return false;
}

// The steps, each the way the daemon makes it, with the token plugged; they
// leave the marker and the row as the daemon left them.
void timeSteps(TokenReplay &replay, PlugToRowResult &result)
{
    QElapsedTimer clock;
    clock.start();
    if (!replay.getDeviceCount())
        die(QStringLiteral("the token refused the replay of a token count"));
    result.tokenCount.add(clock.nsecsElapsed() / 1000.0);

    QFile::remove(kPresenceMarker);
    clock.restart();
    runShellCommand(QStringLiteral("touch ") + kPresenceMarker);
    result.markerChild.add(clock.nsecsElapsed() / 1000.0);

    DriverUtils::instance()->updateDeviceStatus(false, DriverUtils::kLookLockWaitMs);
    clock.restart();
    if (!DriverUtils::instance()->updateDeviceStatus(true, DriverUtils::kLookLockWaitMs).done)
        die(QStringLiteral("the row update failed"));
    result.rowUpdate.add(clock.nsecsElapsed() / 1000.0);
}

} // namespace

PlugToRowResult measurePlugToRow(const QDBusConnection &bus, TokenReplay &replay, const QString &logDir, int rounds)
{
    PlugToRowResult result;
    makeBlankToken();
    prepareStart();
    Server daemon(bus, logDir);
    daemon.start({QStringLiteral("plug-to-row"), kDaemonProgram, {}, {}});
    PlugToRowResult warmUp; // round 0 fills the caches and is not counted
    for (int round = 0; round <= rounds; ++round) {
        PlugToRowResult &into = round == 0 ? warmUp : result;
        unplugAndSettle();
        into.plugToRow.add(plugOnce(round));
        QThread::msleep(kQuietMs); // its settle look too
        timeSteps(replay, into);

        unplugAndSettle();
        double listedToRow = 0;
        if (plugListedLaterOnce(round, &listedToRow))
            into.listedToRow.add(listedToRow);
        else
            ++into.listedNeverSeen;
        QThread::msleep(kQuietMs);
    }
    return result;
}

} // namespace bench
