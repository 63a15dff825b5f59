// Helpers of the reliability tests: what the token's journal says about the
// handles the daemon still holds, whether the token and the data directory
// agree on who is enrolled, calls that sit in a held token call while the
// token is unplugged, and a picture of every writable path of the sandbox.
#pragma once

#include "dialogue_fixture.h"

#include <QDBusPendingCall>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <functional>
#include <sys/stat.h>

// Lists in failure messages as ["a", "b"], not character by character.
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << "[";
    for (int i = 0; i < list.size(); ++i)
        *os << (i ? ", \"" : "\"") << list[i].left(200).toStdString() << (list[i].size() > 200 ? "…\"" : "\"");
    *os << "]";
}

namespace reliability {

// Handles the token gave one process that the process never closed, by kind,
// read from the token library's journal. A close counts whatever it returned:
// the daemon cannot do more than ask, and a disconnect releases the rest.
struct OpenHandles {
    QStringList devices, applications, keys;

    bool empty() const { return devices.isEmpty() && applications.isEmpty() && keys.isEmpty(); }
    std::string describe() const
    {
        return ("devices [" + devices.join(' ') + "] applications [" + applications.join(' ') + "] keys ["
                + keys.join(' ') + "]")
            .toStdString();
    }
};

// The value of key in one journal line, looking only before (inputs) or after
// (outputs) its "rc=" field.
inline QString journalField(const QStringList &words, const QString &key, bool output)
{
    const int rc = int(
        std::find_if(words.begin(), words.end(), [](const QString &w) { return w.startsWith(QLatin1String("rc=")); })
        - words.begin());
    const int from = output ? rc + 1 : 0;
    const int to = output ? int(words.size()) : rc;
    for (int i = from; i < to; ++i)
        if (words[i].startsWith(key + QLatin1Char('=')))
            return words[i].mid(key.size() + 1);
    return QString();
}

// Of the processes that made the daemon's token calls: its library helpers.
inline OpenHandles openHandles(const QByteArray &journal, const QStringList &pids)
{
    struct Kind {
        const char *open, *close, *key;
        QStringList OpenHandles::*list;
    };
    const Kind kinds[] = {
        {"SKF_ConnectDev", "SKF_DisConnectDev", "hDev", &OpenHandles::devices},
        {"SKF_SetSymmKey", "SKF_CloseHandle", "hKey", &OpenHandles::keys},
        {"SKF_CreateApplication", "SKF_CloseApplication", "hApp", &OpenHandles::applications},
        {"SKF_OpenApplication", "SKF_CloseApplication", "hApp", &OpenHandles::applications},
    };
    OpenHandles open;
    for (const QByteArray &raw : journal.split('\n')) {
        const QStringList words = QString::fromUtf8(raw).split(QLatin1Char(' '));
        if (words.size() < 3 || !pids.contains(words[0].mid(4)))
            continue;
        for (const Kind &kind : kinds) {
            const QString key = QLatin1String(kind.key);
            if (words[1] == QLatin1String(kind.open) && words.contains(QStringLiteral("rc=0x00000000")))
                (open.*kind.list) << journalField(words, key, true);
            else if (words[1] == QLatin1String(kind.close))
                (open.*kind.list).removeOne(journalField(words, key, false));
        }
    }
    return open;
}

// This driver's row of the framework's database: its status, "1" or "0".
inline QString driverRow()
{
    return ukeytest::sql(QStringLiteral("select status from dev_info where symlink='input/ukeyvevovo'"));
}

// Whether the presence marker is there.
inline bool marked()
{
    return QFileInfo::exists(ukeytest::kPresenceMarker);
}

// The lines of text that begin with prefix.
inline QStringList linesStarting(const QByteArray &text, const QString &prefix)
{
    QStringList found;
    for (const QString &line : QString::fromLocal8Bit(text).split('\n'))
        if (line.startsWith(prefix))
            found << line;
    return found;
}

// The names of the files in the data directory (none when it is missing).
inline QStringList markerNames()
{
    QStringList names =
        QDir(ukeytest::kDataDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// $SKFSIM_DIR/faults says that the rule for entry has taken a call: the
// caller sits in that call when the rule holds.
inline bool faultFired(const QString &entry)
{
    QFile file(qEnvironmentVariable("SKFSIM_DIR") + QStringLiteral("/faults"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("fault " + entry.toUtf8() + ' ') && !line.contains(" fired=0 "))
            return true;
    return false;
}

// timeoutMs is a give-up that turns a call never made into a failure, not a
// promise of speed: a daemon under the sanitizers on a busy machine may take
// seconds to get there.
inline bool waitForFired(const QString &entry, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (faultFired(entry))
            return true;
        QThread::msleep(5);
    }
    return false;
}

inline void runSkfsim(const QStringList &args)
{
    const ukeytest::Result r = ukeytest::skfsim(args);
    ASSERT_EQ(r.exitCode, 0) << "skfsim " << args.join(' ') << ": " << r.err;
}

// Another writer of the framework database, inside an exclusive transaction
// until released. Its waits are give-ups (sqlite3 starting and committing on a
// disk busy with other writers), not bounds on how fast that goes.
class DatabaseWriter
{
public:
    static constexpr int kGiveUpMs = 60000;

    bool lock()
    {
        process.start(QStringLiteral("sqlite3"), {ukeytest::kTesselDb});
        process.write("BEGIN EXCLUSIVE;\nUPDATE dev_info SET status = status;\nSELECT 'locked';\n");
        while (process.waitForReadyRead(kGiveUpMs))
            if (process.readAllStandardOutput().contains("locked"))
                return true;
        return false;
    }
    void release()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("COMMIT;\n");
        process.closeWriteChannel();
        process.waitForFinished(kGiveUpMs);
    }
    ~DatabaseWriter() { release(); }

private:
    QProcess process;
};

// Polls condition every 10 ms until it holds, giving up after timeoutMs of
// polling (more in wall-clock time: the condition's own time is not counted).
// A give-up for what must happen, never a measure of how soon it did.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    for (int waited = 0; !condition(); waited += 10) {
        if (waited >= timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Bus calls that may sit in a token call held by a fault rule. When the held
// call has started, the token is unplugged and the rule cleared, so the call
// goes on against a token that has just gone: the token unplugged between two
// of the daemon's calls.
class HeldCalls
{
public:
    HeldCalls()
        : name_(QStringLiteral("reliability-held-%1").arg(++counter())),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, name_))
    {
    }
    ~HeldCalls() { QDBusConnection::disconnectFromBus(name_); }

    // Unplug token when entry is held; until then calls go through unchanged.
    void unplugWhenHeld(const QString &entry, const QString &token)
    {
        heldEntry_ = entry;
        token_ = token;
    }
    bool pending() const { return !heldEntry_.isEmpty(); }

    // Sends the call and returns at once.
    QDBusPendingCall start(const QString &method, const QVariantList &args = {})
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(ukeytest::kServiceName, ukeytest::kObjectPath, ukeytest::kInterface, method);
        message.setArguments(args);
        return connection_.asyncCall(message, 30000);
    }

    QDBusMessage call(const QString &method, const QVariantList &args = {})
    {
        QDBusPendingCall reply = start(method, args);
        while (!reply.isFinished() && !unplugIfHeld())
            QThread::msleep(2);
        reply.waitForFinished();
        return reply.reply();
    }

    // Unplugs the token and lets the call go on once it is held.
    bool unplugIfHeld()
    {
        if (!pending() || !faultFired(heldEntry_))
            return false;
        runSkfsim({QStringLiteral("unplug"), token_, QStringLiteral("--no-event")});
        runSkfsim({QStringLiteral("clear-faults")});
        heldEntry_.clear();
        return true;
    }

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }

    QString name_;
    QDBusConnection connection_;
    QString heldEntry_;
    QString token_;
};

// Every entry below the sandbox's writable places, by path: its type and
// mode, for files also size and modification time, for links the target.
// Directory times are left out: a directory changes its time whenever an
// entry comes or goes, and those entries are listed themselves.
class WritableTree
{
public:
    static QMap<QString, QString> snapshot()
    {
        QMap<QString, QString> entries;
        for (const QString &root : roots()) {
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (!excluded(path))
                    entries.insert(path, describe(path));
            }
        }
        return entries;
    }

    // Lines "path: before -> after" for every difference.
    static QStringList differences(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
    {
        QStringList lines;
        QSet<QString> paths;
        for (const QString &p : before.keys())
            paths.insert(p);
        for (const QString &p : after.keys())
            paths.insert(p);
        for (const QString &p : paths)
            if (before.value(p) != after.value(p))
                lines << p + QStringLiteral(": ") + before.value(p, QStringLiteral("(none)")) + QStringLiteral(" -> ")
                             + after.value(p, QStringLiteral("(none)"));
        lines.sort();
        return lines;
    }

private:
    // /run holds the sandbox's state and the upper layers of the overlays over
    // /usr/share, the token library's directory, /opt and /etc/default: whatever
    // is written there lands in it. /dev is the sandbox's own.
    static QStringList roots() { return {QStringLiteral("/run"), QStringLiteral("/dev")}; }

    // What changes by design: the token files, the tests' and the daemon's
    // temporary files (stdout, journal), the syslog capture, the overlays'
    // work directories and the data directory itself.
    static bool excluded(const QString &path)
    {
        const QStringList prefixes = {qEnvironmentVariable("SKFSIM_DIR"), qEnvironmentVariable("TMPDIR"),
                                      qEnvironmentVariable("SANDBOX_SYSLOG"), QStringLiteral("/dev/log")};
        for (const QString &prefix : prefixes)
            if (!prefix.isEmpty() && (path == prefix || path.startsWith(prefix + QLatin1Char('/'))))
                return true;
        static const QRegularExpression work(QStringLiteral("^/run/sandbox/overlay[^/]*/work(/|$)"));
        static const QRegularExpression data(
            QStringLiteral("^/run/sandbox/overlay_usr_share/upper/lirn-authentication/modes/ukey-vevovo/data(/|$)"));
        return work.match(path).hasMatch() || data.match(path).hasMatch();
    }

    static QString describe(const QString &path)
    {
        struct stat st {
        };
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            return QStringLiteral("unreadable");
        QString text = QStringLiteral("mode %1").arg(st.st_mode, 0, 8);
        if (S_ISREG(st.st_mode))
            text +=
                QStringLiteral(" size %1 mtime %2.%3").arg(st.st_size).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode))
            text += QStringLiteral(" -> ") + QFileInfo(path).symLinkTarget();
        return text;
    }
};

} // namespace reliability
