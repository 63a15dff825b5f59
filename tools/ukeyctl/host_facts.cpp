/*
 * Collects facts about the host for ukeyctl's reports: whether systemd booted it, whether the
 * daemon owns its name on the system bus, the unit's state, the daemon's complaints in this boot's
 * journal since its last start, whether a bus policy file lets root own and call the service, and
 * checks on file modes and read-only file systems. Facts that come from systemctl and journalctl
 * run through runProgram with a 10 s bound, and a failure lands in the result's error text rather
 * than in a thrown error. The functions share only the service name and can be called in any
 * order.
 */
#include "host_facts.h"

#include "host/journal.h"
#include "service/bus_names.h"
#include "skf/loader_lines.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QXmlStreamReader>

#include <sys/statvfs.h>

namespace ukeyctl
{
namespace
{

// The name that the policy attributes, the bus queries and the policy file name are all matched
// against.
const QString kServiceName = QLatin1String(bus::kServiceName);
constexpr int kProgramTimeoutMs = 10000;

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out, err;
};

// A run counts as finished only when it exits by itself within 10 s, so callers check finished
// before they trust exitCode; both outputs are read whatever happened.
ProgramRun runProgram(const QString &program, const QStringList &arguments)
{
    QProcess child;
    child.start(program, arguments, QIODevice::ReadOnly);
    ProgramRun run;
    run.finished = child.waitForFinished(kProgramTimeoutMs) && child.exitStatus() == QProcess::NormalExit;
    run.exitCode = child.exitCode();
    run.out = child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    return run;
}

// Trimmed before it is cut, so leading blank lines never make the result empty when there is text.
QString firstLine(const QByteArray &text)
{
    return QString::fromLocal8Bit(text).trimmed().section(QLatin1Char('\n'), 0, 0);
}

// The lines the daemon writes when something keeps it from its work.
bool isComplaint(const QString &line)
{
    // Matched at the start of a line, while kOpenFailed below may appear anywhere in it.
    static const char *const kPrefixes[] = {
        loader_lines::kComplaint,
        journal_lines::kPresenceNotRecorded,
        journal_lines::kPresenceMarker,
        journal_lines::kDataDirectory,
    };
    for (const char *prefix : kPrefixes) {
        if (line.startsWith(QLatin1String(prefix)))
            return true;
    }
    return line.contains(QLatin1String(loader_lines::kOpenFailed));
}

bool isStartLine(const QString &line)
{
    return line.startsWith(QLatin1String(loader_lines::kStart));
}

// Whether the policy has <policy user="root"> with <allow own="NAME"/> and
// <allow send_destination="NAME"/>.
QString policyError(QFile &file)
{
    QXmlStreamReader xml(&file);
    // rootDepth holds the depth of the open <policy user="root">. In <busconfig><policy
    // user="root"><allow own=.../>, busconfig is depth 1, policy sets rootDepth to 2 and allow, at
    // depth 3, counts; the policy's end tag at depth 2 resets rootDepth, so later allows outside
    // it do not count.
    int rootDepth = 0;   // > 0 inside <policy user="root">
    int depth = 0;
    bool owns = false, calls = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QLatin1String("policy") &&
                attributes.value(QLatin1String("user")) == QLatin1String("root"))
                rootDepth = depth;
            if (rootDepth > 0 && xml.name() == QLatin1String("allow")) {
                owns = owns || attributes.value(QLatin1String("own")) == kServiceName;
                calls = calls || attributes.value(QLatin1String("send_destination")) == kServiceName;
            }
        } else if (xml.isEndElement()) {
            if (depth == rootDepth)
                rootDepth = 0;
            --depth;
        }
    }
    // Checked first, so a malformed file is reported as malformed even when both allows were seen
    // before the error.
    if (xml.hasError())
        return QStringLiteral("is not well-formed (line %1: %2): the bus ignores it")
            .arg(xml.lineNumber())
            .arg(xml.errorString());
    if (!owns)
        return QStringLiteral("does not let root own ") + kServiceName;
    if (!calls)
        return QStringLiteral("does not let root call ") + kServiceName;
    return QString();
}

}   // namespace

bool systemdRunning()
{
    // The directory exists only when systemd booted the system; whether PID 1 is systemd is not
    // checked.
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

QString daemonOnBus()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return QStringLiteral("the system bus cannot be reached");
    QDBusConnectionInterface *busInterface = bus.interface();
    // A missing bus interface is reported the same way as an unregistered name.
    if (!busInterface || !busInterface->isServiceRegistered(kServiceName).value())
        return QStringLiteral("nothing owns ") + kServiceName + QStringLiteral(" on the system bus");
    return QStringLiteral("the daemon owns ") + kServiceName + QStringLiteral(" on the system bus (pid ") +
           QString::number(busInterface->servicePid(kServiceName).value()) + QLatin1Char(')');
}

UnitState readUnitState(const QString &unit)
{
    UnitState state;
    const ProgramRun run = runProgram(QStringLiteral("systemctl"),
                                      {QStringLiteral("show"), unit, QStringLiteral("-p"),
                                       QStringLiteral("LoadState,ActiveState,SubState,Result,MainPID,"
                                                      "MemoryDenyWriteExecute")});
    if (!run.finished || run.exitCode != 0) {
        state.error =
            QStringLiteral("systemctl show ") + unit + QStringLiteral(" failed: ") + firstLine(run.err);
        return state;
    }
    QMap<QString, QString> values;
    // Each line is split at its first '=', so a value that holds '=' keeps it whole; the trailing
    // empty line only adds an empty key.
    for (const QString &line : QString::fromLocal8Bit(run.out).split(QLatin1Char('\n')))
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    state.loadState = values.value(QStringLiteral("LoadState"));
    state.activeState = values.value(QStringLiteral("ActiveState"));
    state.subState = values.value(QStringLiteral("SubState"));
    state.result = values.value(QStringLiteral("Result"));
    state.mainPid = values.value(QStringLiteral("MainPID"));
    // Left at its default unless the unit is loaded; any value other than "no" counts as on.
    if (state.loadState == QLatin1String("loaded"))
        state.memoryDenyWriteExecute =
            values.value(QStringLiteral("MemoryDenyWriteExecute")) != QLatin1String("no");
    return state;
}

JournalSince readJournalSinceStart(const QString &unit)
{
    JournalSince journal;
    // -b limits the output to the current boot, and -o cat gives the message text alone, which is
    // what the prefix matches need.
    const ProgramRun run =
        runProgram(QStringLiteral("journalctl"),
                   {QStringLiteral("-u"), unit, QStringLiteral("-b"), QStringLiteral("-o"),
                    QStringLiteral("cat"), QStringLiteral("--no-pager"), QStringLiteral("-q")});
    if (!run.finished || run.exitCode != 0) {
        journal.error = QStringLiteral("the journal cannot be read: ") + firstLine(run.err);
        return journal;
    }
    // Each start line clears what came before, so only complaints after the last start are kept,
    // and lines before any start are dropped.
    for (const QString &line : QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'))) {
        if (isStartLine(line)) {
            journal.started = true;
            journal.complaints.clear();
        } else if (journal.started && isComplaint(line)) {
            journal.complaints << line;
        }
    }
    return journal;
}

QStringList busPolicyDirectories()
{
    return {QStringLiteral("/usr/share/dbus-1/system.d"), QStringLiteral("/etc/dbus-1/system.d")};
}

BusPolicy findBusPolicy()
{
    BusPolicy policy;
    // The first file that passes wins. When none passes, the name and error of the last file that
    // exists are returned; when none exists, both are empty.
    for (const QString &directory : busPolicyDirectories()) {
        QFile file(directory + QLatin1Char('/') + kServiceName + QStringLiteral(".conf"));
        if (!file.exists())
            continue;
        policy.file = file.fileName();
        if (!file.open(QIODevice::ReadOnly))
            policy.error = QStringLiteral("cannot be read: ") + file.errorString();
        else
            policy.error = policyError(file);
        if (policy.error.isEmpty())
            return policy;
    }
    return policy;
}

// Picks the permission class that applies with no capability that overrides them: owner bits when
// uid is 0, else group bits when gid is 0, else the bits for others.
bool readableByRootWithoutCapabilities(const struct stat &entry)
{
    if (entry.st_uid == 0)
        return entry.st_mode & S_IRUSR;
    if (entry.st_gid == 0)
        return entry.st_mode & S_IRGRP;
    return entry.st_mode & S_IROTH;
}

QString ownerAndMode(const struct stat &entry)
{
    // The mode keeps the setuid, setgid and sticky bits and is padded to four octal digits; a
    // regular file with mode 0100644 gives "0644".
    return QStringLiteral("owner uid %1, mode %2")
        .arg(entry.st_uid)
        .arg(entry.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

bool onReadOnlyFileSystem(const QString &path)
{
    struct statvfs fs;
    // False when statvfs fails, as well as on a writable file system.
    return ::statvfs(QFile::encodeName(path).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
}

}   // namespace ukeyctl
