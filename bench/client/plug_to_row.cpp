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
#include <QProcess>
#include <QThread>

#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace bench {

namespace {

const QString kDatabaseDir = QFileInfo(kFrameworkDatabase).path();
const QByteArray kJournalName = QFileInfo(kFrameworkDatabase).fileName().toUtf8() + "-journal";
// Longer than the daemon's looks after an event: the next plug finds it quiet.
constexpr int kQuietMs = 1600;

QString driverRow()
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {kFrameworkDatabase, QStringLiteral("select status from dev_info "
                                                                                  "where symlink='input/ukeyvevovo'")});
    sqlite.waitForFinished(10000);
    return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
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
    }
    return result;
}

} // namespace bench
