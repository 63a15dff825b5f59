// Asking systemctl, journalctl and the bus about the daemon, reading the host's files as root without capabilities
// sees them, and picking the daemon's own lines out of its journal.
#include "host_facts.h"

#include "host/journal.h"
#include "service/bus_names.h"
#include "skf/loader_lines.h"
#include "../texts.h" // by its path, for lupdate

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QXmlStreamReader>

#include <algorithm>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>

namespace ukeyctl {
namespace {

// The bus name is used to test ownership, to name the policy file, as the destination of method
// calls and in policy attributes.
const QString kServiceName = QLatin1String(bus::kServiceName);
// Each external program may take at most ten seconds before its run counts as unfinished.
constexpr int kProgramTimeoutMs = 10000;

// finished is true only for a normal exit within the timeout; callers treat false like a non-zero
// exit.
struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out, err;
};

// Output is read only after the wait, so a program that fails to start, crashes or times out
// yields whatever it wrote by then, possibly nothing, with finished false.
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

// systemd's *Monotonic properties are CLOCK_MONOTONIC microseconds, so this reading can be
// subtracted from them directly.
qint64 monotonicMicroseconds()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Trimming first skips leading blank lines: "\n  error one\nerror two" gives "error one".
QString firstLine(const QByteArray &text)
{
    return QString::fromLocal8Bit(text).trimmed().section(QLatin1Char('\n'), 0, 0);
}

// The kinds of line the daemon writes when something keeps it from its work:
// a new kind of complaint is one more row.
struct ComplaintKind {
    const char *text;
    bool anywhere; // false: the line starts with text; true: text is anywhere in it
};

// A line counts as a complaint if it matches any row; the order of the rows does not matter.
const ComplaintKind kComplaintKinds[] = {
    {loader_lines::kComplaint, false},
    {loader_lines::kOpenFailed, true}, // syslog's line carries its own prefix
    {journal_lines::kPresenceNotRecorded, false},
    {journal_lines::kPresenceMarker, false},
    {journal_lines::kDataDirectory, false},
};

// What the daemon says of its token library's helper process at each start
// is news, not a complaint.
bool isNews(const QString &line)
{
    // These lines share the complaint prefix, so they must be recognised before the complaint
    // table is consulted, or its prefix row would take them.
    return line.startsWith(QLatin1String(loader_lines::kComplaint))
           && (line.contains(QLatin1String(loader_lines::kRunsInProcess))
               || line.contains(QLatin1String(loader_lines::kNotFullyConfined))
               || parseRefusal(line, nullptr, nullptr));
}

bool isComplaint(const QString &line)
{
    // News goes first, for the reason given at isNews.
    if (isNews(line))
        return false;
    for (const ComplaintKind &kind : kComplaintKinds) {
        const QLatin1String text(kind.text);
        if (kind.anywhere ? line.contains(text) : line.startsWith(text))
            return true;
    }
    return false;
}

// Removes every earlier "presence not recorded" line and keeps the remaining complaints in their
// order.
void dropPresenceComplaints(QStringList &complaints)
{
    complaints.erase(std::remove_if(complaints.begin(), complaints.end(),
                                    [](const QString &line) {
                                        return line.startsWith(QLatin1String(journal_lines::kPresenceNotRecorded));
                                    }),
                     complaints.end());
}

// Whether process pid has path open.
bool hasOpen(const QString &pid, const QString &path)
{
    // Each fd link target is compared to path exactly, so a path given through a symlink does not
    // match. A process whose fd directory cannot be listed has an empty list and gives false.
    const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds + QLatin1Char('/') + fd).symLinkTarget() == path)
            return true;
    }
    return false;
}

QString commandName(const QString &pid)
{
    // Empty when the process has gone or its comm cannot be read.
    QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

// A journal entry's MESSAGE: a string, or the line's bytes.
QString messageOf(const QJsonValue &message)
{
    // journalctl's JSON gives MESSAGE as an array of numbers when the text is not printable UTF-8;
    // each number is taken as one byte, so [104,105] gives "hi".
    if (!message.isArray())
        return message.toString();
    QByteArray bytes;
    for (const QJsonValue &byte : message.toArray())
        bytes += char(byte.toInt());
    return QString::fromLocal8Bit(bytes);
}

bool isStartLine(const QString &line)
{
    return line.startsWith(QLatin1String(loader_lines::kStart));
}

// Whether the policy has <policy user="root"> with <allow own="NAME"/> and
// <allow send_destination="NAME"/>.
QString policyError(QFile &file)
{
    // rootDepth holds the depth of the open <policy user="root">, so only allow elements under it
    // count. For <busconfig><policy user="root"><allow …/>, the policy is at depth 2, so rootDepth
    // is 2 and the allow at depth 3 counts.
    QXmlStreamReader xml(&file);
    int rootDepth = 0; // > 0 inside <policy user="root">
    int depth = 0;
    bool owns = false, calls = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QLatin1String("policy")
                && attributes.value(QLatin1String("user")) == QLatin1String("root"))
                rootDepth = depth;
            if (rootDepth > 0 && xml.name() == QLatin1String("allow")) {
                // Both flags stay set once seen: one matching allow of each kind is enough, in any
                // order or even in separate root policies.
                owns = owns || attributes.value(QLatin1String("own")) == kServiceName;
                calls = calls || attributes.value(QLatin1String("send_destination")) == kServiceName;
            }
        } else if (xml.isEndElement()) {
            // Compared before the decrement: at an end element, depth still equals that element's
            // own depth.
            if (depth == rootDepth)
                rootDepth = 0;
            --depth;
        }
    }
    // A parse error is reported before the missing permissions. Of those, only the first missing
    // one is named, own before send.
    if (xml.hasError())
        return DoctorText::tr("is not well-formed (line %1: %2): the bus ignores it")
            .arg(QString::number(xml.lineNumber()), xml.errorString());
    if (!owns)
        return DoctorText::tr("does not let root own %1").arg(kServiceName);
    if (!calls)
        return DoctorText::tr("does not let root call %1").arg(kServiceName);
    return QString();
}

} // namespace

bool systemdRunning()
{
    // The directory /run/systemd/system exists only when systemd booted the host.
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

// pid is left as it is when the bus cannot be reached or nobody owns the name; description says
// which case applies.
DaemonOnBus daemonOnBus()
{
    DaemonOnBus daemon;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        daemon.description = DoctorText::tr("the system bus cannot be reached");
        return daemon;
    }
    QDBusConnectionInterface *busInterface = bus.interface();
    if (!busInterface || !busInterface->isServiceRegistered(kServiceName).value()) {
        daemon.description = DoctorText::tr("nothing owns %1 on the system bus").arg(kServiceName);
        return daemon;
    }
    // The bus daemon reports the pid of the connection that owns the name.
    daemon.pid = pid_t(busInterface->servicePid(kServiceName).value());
    daemon.description =
        DoctorText::tr("the daemon owns %1 on the system bus (pid %2)").arg(kServiceName, QString::number(daemon.pid));
    return daemon;
}

// Each call blocks for up to timeoutMs, so a silent daemon costs up to twice that. A failed call
// records its error and gives an invalid QVariant, which becomes count 0 or an empty label.
DaemonTokenView askDaemonForToken(int timeoutMs)
{
    DaemonTokenView view;
    const auto ask = [&](const char *method) {
        QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, QLatin1String(bus::kObjectPath),
                                                           QLatin1String(bus::kInterfaceName), QLatin1String(method));
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, timeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            view.error = DoctorText::tr("%1 went unanswered: %2").arg(QLatin1String(method), reply.errorMessage());
            return QVariant();
        }
        return reply.arguments().first();
    };
    view.count = ask("getDeviceCount").toInt();
    // The name is asked for only when the count was answered and is positive.
    if (view.error.isEmpty() && view.count > 0)
        view.label = ask("getDeviceName").toString();
    return view;
}

UnitState readUnitState(const QString &unit)
{
    UnitState state;
    const ProgramRun run =
        runProgram(QStringLiteral("systemctl"), {QStringLiteral("show"), unit, QStringLiteral("-p"),
                                                 QStringLiteral("LoadState,ActiveState,SubState,Result,MainPID,"
                                                                "MemoryDenyWriteExecute,"
                                                                "StateChangeTimestampMonotonic")});
    // A failure leaves every field empty and only error set.
    if (!run.finished || run.exitCode != 0) {
        state.error = DoctorText::tr("systemctl show %1 failed: %2").arg(unit, firstLine(run.err));
        return state;
    }
    QMap<QString, QString> values;
    for (const QString &line : QString::fromLocal8Bit(run.out).split(QLatin1Char('\n')))
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    state.loadState = values.value(QStringLiteral("LoadState"));
    state.activeState = values.value(QStringLiteral("ActiveState"));
    state.subState = values.value(QStringLiteral("SubState"));
    state.result = values.value(QStringLiteral("Result"));
    state.mainPid = values.value(QStringLiteral("MainPID"));
    bool known = false;
    const qint64 changedUs = values.value(QStringLiteral("StateChangeTimestampMonotonic")).toLongLong(&known);
    // A zero or unparsable timestamp leaves secondsInState untouched. With now at 5,000,000,000 µs
    // and a change at 4,880,000,000 µs, the result is 120 seconds.
    if (known && changedUs > 0)
        state.secondsInState = (monotonicMicroseconds() - changedUs) / 1000000;
    // Set only for a loaded unit; any value other than "no" counts as on.
    if (state.loadState == QLatin1String("loaded"))
        state.memoryDenyWriteExecute = values.value(QStringLiteral("MemoryDenyWriteExecute")) != QLatin1String("no");
    return state;
}

QString daemonCommandName()
{
    // The kernel keeps at most 15 characters of a command name, and _COMM in the journal holds
    // that cut name, so the comparison needs the same cut.
    return QStringLiteral("lirn-ukey-driver-vevovo").left(15);
}

UnitJournal readUnitJournal(const QString &unit, const QString &mainPid)
{
    UnitJournal journal;
    // One JSON object a line; MESSAGE is an array of bytes where the line is
    // not printable UTF-8. _UID, _COMM and _PID are the journal's own record
    // of the writer, which it cannot choose.
    const ProgramRun run =
        runProgram(QStringLiteral("journalctl"),
                   {QStringLiteral("-u"), unit, QStringLiteral("-b"), QStringLiteral("-o"), QStringLiteral("json"),
                    QStringLiteral("--output-fields=MESSAGE,_UID,_COMM,_PID"), QStringLiteral("--no-pager"),
                    QStringLiteral("-q")});
    if (!run.finished || run.exitCode != 0) {
        journal.error = DoctorText::tr("the journal cannot be read: %1").arg(firstLine(run.err));
        return journal;
    }
    const QString command = daemonCommandName();
    // systemd reports MainPID 0 when no process runs; then any start line counts and the last one
    // wins.
    const QString running = mainPid == QLatin1String("0") ? QString() : mainPid;
    QStringList writers; // each line's process
    // journalctl writes one entry a line; a line that is not a JSON object, such as the trailing
    // empty one, is skipped.
    for (const QByteArray &entry : run.out.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(entry).object();
        if (object.isEmpty())
            continue;
        // Only entries written by uid 0 under the daemon's command name are kept.
        if (object.value(QLatin1String("_UID")).toString() != QLatin1String("0")
            || object.value(QLatin1String("_COMM")).toString() != command)
            continue;
        const QString pid = object.value(QLatin1String("_PID")).toString();
        const JournalLine line = {object.value(QLatin1String("__REALTIME_TIMESTAMP")).toString().toLongLong(),
                                  messageOf(object.value(QLatin1String("MESSAGE")))};
        // A start of the running daemon is its main process's.
        if (isStartLine(line.text) && (running.isEmpty() || pid == running))
            journal.lastStart = journal.lines.size();
        journal.lines << line;
        writers << pid;
    }
    // Since the last start, only the process that started.
    if (journal.lastStart >= 0) {
        const QString started = writers.at(journal.lastStart);
        for (int i = journal.lines.size() - 1; i > journal.lastStart; --i)
            if (writers.at(i) != started)
                journal.lines.removeAt(i);
    }
    return journal;
}

// The first verb found at a position greater than 0 splits the middle: where is the text before
// it, what starts one character after its position. A verb at position 0 is passed over. Either
// pointer may be null when only the match matters.
bool parseRefusal(const QString &line, QString *where, QString *what)
{
    const QLatin1String prefix(loader_lines::kComplaint), suffix(loader_lines::kRefused);
    if (!line.startsWith(prefix) || !line.endsWith(suffix))
        return false;
    const QString middle = line.mid(prefix.size(), line.size() - prefix.size() - suffix.size());
    for (const char *verb : {loader_lines::kOpened, loader_lines::kSetUpIoUring, loader_lines::kOtherAbi}) {
        const int at = middle.indexOf(QLatin1String(verb));
        if (at <= 0)
            continue;
        if (where)
            *where = middle.left(at);
        if (what)
            *what = middle.mid(at + 1);
        return true;
    }
    return false;
}

JournalSince journalSinceStart(const UnitJournal &unitJournal)
{
    JournalSince journal;
    journal.error = unitJournal.error;
    journal.started = unitJournal.lastStart >= 0;
    // When no start line was seen, the loop body never runs and only the error is passed on.
    for (int i = std::max(unitJournal.lastStart, 0); journal.started && i < unitJournal.lines.size(); ++i) {
        const QString &line = unitJournal.lines.at(i).text;
        if (line.isEmpty())
            continue;
        journal.lines << line;
        // A row update that waited for a locked database and then went
        // through: its earlier complaint is over.
        if (line.startsWith(QLatin1String(journal_lines::kPresenceRecorded)))
            dropPresenceComplaints(journal.complaints);
        if (isComplaint(line))
            journal.complaints << line;
        if (parseRefusal(line, nullptr, nullptr))
            journal.refusals << line;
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
    // /usr/share is tried before /etc, and the first file that passes is returned. If none passes,
    // the result holds the last existing file and its error; if none exists, both file and error
    // are empty.
    for (const QString &directory : busPolicyDirectories()) {
        QFile file(directory + QLatin1Char('/') + kServiceName + QStringLiteral(".conf"));
        if (!file.exists())
            continue;
        policy.file = file.fileName();
        if (!file.open(QIODevice::ReadOnly))
            policy.error = DoctorText::tr("cannot be read: %1").arg(file.errorString());
        else
            policy.error = policyError(file);
        if (policy.error.isEmpty())
            return policy;
    }
    return policy;
}

// Root without capabilities is checked like any other user: owner bits if the file is uid 0's,
// else group bits if gid 0, else other bits. Mode 0640 with uid 1000 and gid 0 gives true; mode
// 0600 with uid 1000 gives false.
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
    // The mode shows as four octal digits: 0640 gives "0640", 04755 gives "4755".
    return DoctorText::tr("owner uid %1, mode %2")
        .arg(QString::number(entry.st_uid), QStringLiteral("%1").arg(entry.st_mode & 07777, 4, 8, QLatin1Char('0')));
}

bool onReadOnlyFileSystem(const QString &path)
{
    struct statvfs fs;
    // Also false when statvfs fails.
    return ::statvfs(QFile::encodeName(path).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
}

QString dependencyPath(const QString &library, const QString &name)
{
    if (name.startsWith(QLatin1Char('/')))
        return name;
    // An unresolved name, or an ldd that fails, falls through to returning the name unchanged.
    const ProgramRun run = runProgram(QStringLiteral("ldd"), {library});
    // "\tlibfoo.so.1 => /usr/lib/x86_64-linux-gnu/libfoo.so.1 (0x00007f...)"
    for (const QString &line : QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 3 && fields.at(0) == name && fields.at(1) == QLatin1String("=>")
            && fields.at(2).startsWith(QLatin1Char('/')))
            return fields.at(2);
    }
    return name;
}

// An empty result means the file is not locked or nothing can be told: stat failed or /proc/locks
// could not be read.
QString lockHolder(const QString &path)
{
    struct stat file;
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return QString();
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 1073741824 1073741825": the
    // holder's pid (0 or -1 when it is not to be seen from here), then the
    // file as major:minor (hexadecimal) and inode. Under an overlay the lock
    // names the file beneath, with another device: there the holder is the
    // process of that pid that has the file open.
    const QString device = QStringLiteral("%1:%2:")
                               .arg(major(file.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(minor(file.st_dev), 2, 16, QLatin1Char('0'));
    const QString inode = QLatin1Char(':') + QString::number(file.st_ino);
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return QString();
    QStringList holders;
    bool locked = false;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        // "->" lines are waiters blocked on a lock. Matching the inode alone lets the file beneath
        // an overlay, on another device, still match.
        if (fields.size() < 6 || fields.at(0) == QLatin1String("->") || !fields.at(5).endsWith(inode))
            continue;
        const QString pid = fields.at(4);
        // A pid counts as holder only when that process has this very path open, which sets aside
        // a file with the same inode number on another device.
        const bool holds = pid.toInt() > 0 && hasOpen(pid, path);
        if (holds)
            holders << DoctorText::tr("PID %1 (%2)").arg(pid, commandName(pid));
        // The file also counts as locked when device and inode match exactly, even with no visible
        // holder.
        locked = locked || holds || fields.at(5) == device + QString::number(file.st_ino);
    }
    if (!locked)
        return QString();
    holders.removeDuplicates();
    // Locked with no pid to be seen gives "another process".
    return holders.isEmpty() ? DoctorText::tr("another process") : holders.join(QStringLiteral(", "));
}

} // namespace ukeyctl
