// Finding the daemon's helper child and reading its confinement from /proc, and counting the helper failures the
// journal tells.
#include "library_process.h"

#include "skf/helper_protocol.h"
#include "skf/loader_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ukeyctl {
namespace {

using Failure = HelperJournal::Failure;

QString procFile(pid_t pid, const QString &name)
{
    return QStringLiteral("/proc/%1/%2").arg(QString::number(pid), name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The daemon's children, from each of its threads' list.
QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> children;
    const QString tasks = procFile(pid, QStringLiteral("task"));
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray list = readAll(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        for (const QByteArray &child : list.simplified().split(' ')) {
            if (child.toInt() > 0)
                children << pid_t(child.toInt());
        }
    }
    return children;
}

// The program's file name; where /proc/PID/exe cannot be read (another
// user's process), its command name, which the kernel cuts to 15 bytes.
bool runsTheHelper(pid_t pid, QString *program)
{
    const QString name = QLatin1String(helper_protocol::kProgramName);
    const QString exe = QFileInfo(procFile(pid, QStringLiteral("exe"))).symLinkTarget();
    if (!exe.isEmpty()) {
        *program = QFileInfo(exe).fileName();
        return *program == name;
    }
    const QString command = QString::fromLocal8Bit(readAll(procFile(pid, QStringLiteral("comm")))).trimmed();
    *program = name;
    return !command.isEmpty() && command == name.left(15);
}

void readStatus(LibraryHelper &helper)
{
    for (const QByteArray &line : readAll(procFile(helper.pid, QStringLiteral("status"))).split('\n')) {
        const int colon = line.indexOf(':');
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "NoNewPrivs")
            helper.noNewPrivileges = value == "1";
        else if (key == "Seccomp")
            helper.seccomp = value.toInt();
        else if (key == "CapEff")
            helper.effectiveCapabilities = value.toULongLong(&helper.capabilitiesKnown, 16);
        else if (key == "Uid")
            helper.uid = uid_t(value.split('\t').value(0).toUInt(&helper.uidKnown));
    }
}

QString escaped(const char *text)
{
    return QRegularExpression::escape(QLatin1String(text));
}

QRegularExpression anchored(const QString &pattern)
{
    return QRegularExpression(QLatin1Char('^') + pattern);
}

// A kind of failure line: its pattern, and which of its groups name the
// entry point (0: entryPoint is fixed) and how the process ended (0: none).
struct FailureLine {
    QRegularExpression pattern;
    Failure kind;
    int entryGroup;
    const char *entryPoint;
    int howGroup;
};

const QList<FailureLine> &failureLines()
{
    using namespace loader_lines;
    static const QList<FailureLine> lines = {
        // "token library call SKF_X has not returned after 15 s: ..."
        {anchored(escaped(kStalled) + QStringLiteral("(\\S+)") + escaped(kStalledAfter)), Failure::Stalled, 1, nullptr,
         0},
        // "token library process died in SKF_X: HOW; the token's presence is withdrawn"
        {anchored(escaped(kDiedIn) + QStringLiteral("(\\S+): (.*); ")), Failure::Died, 1, nullptr, 2},
        // "token library process died between calls: HOW; ..."
        {anchored(escaped(kDiedBetweenCalls) + QStringLiteral("(.*); ")), Failure::Died, 0, "", 1},
        // "token library process answered SKF_X with a malformed reply: ..."
        {anchored(escaped(kAnsweredMalformed) + QStringLiteral("(\\S+)") + escaped(kMalformedReply)),
         Failure::Malformed, 1, nullptr, 0},
        // "token library PATH has not loaded after 15 s: ..."
        {anchored(escaped(kComplaint) + QStringLiteral(".*") + escaped(kNotLoadedAfter)), Failure::Stalled, 0, "dlopen",
         0},
        // "token library PATH: its process died while loading: HOW; no token is counted"
        {anchored(escaped(kComplaint) + QStringLiteral(".*") + escaped(kDiedWhileLoading) + QStringLiteral("(.*); ")),
         Failure::Died, 0, "dlopen", 1},
    };
    return lines;
}

// "token library PATH runs in process PID: CONFINEMENT"
const QRegularExpression kStartLine =
    anchored(escaped(loader_lines::kComplaint) + QStringLiteral(".*") + escaped(loader_lines::kRunsInProcess)
             + QStringLiteral("(\\d+): (.*)$"));
// "token library process PID is not fully confined: WHAT"
const QRegularExpression kUnconfinedLine =
    anchored(escaped(loader_lines::kComplaint) + QStringLiteral("process (\\d+)")
             + escaped(loader_lines::kNotFullyConfined) + QStringLiteral("(.*)$"));
// "token library PATH: its process is not started as root: WHY"
const QRegularExpression kNotStartedAsRootLine =
    anchored(escaped(loader_lines::kComplaint) + QStringLiteral(".*") + escaped(loader_lines::kNotStartedAsRoot)
             + QStringLiteral("(.*)$"));
// "token library process failed 3 times within 300 s: no new one is started for 300 s; ..."
const QRegularExpression kBackOffLine =
    anchored(escaped(loader_lines::kBackOff)
             + QStringLiteral("(\\d+) times within (\\d+) s: no new one is started for (\\d+) s"));

void countFailure(HelperJournal &journal, const HelperJournal::Failures &failure)
{
    for (HelperJournal::Failures &failures : journal.failures) {
        if (failures.entryPoint == failure.entryPoint && failures.kind == failure.kind && failures.how == failure.how) {
            ++failures.times;
            failures.lastUs = failure.lastUs;
            return;
        }
    }
    journal.failures.append(failure);
}

bool readFailure(HelperJournal &journal, const JournalLine &line, qint64 libraryChangedUs)
{
    for (const FailureLine &kind : failureLines()) {
        const QRegularExpressionMatch match = kind.pattern.match(line.text);
        if (!match.hasMatch())
            continue;
        if (line.realtimeUs < libraryChangedUs) {
            ++journal.earlierFailures;
            return true;
        }
        countFailure(journal,
                     {kind.entryGroup ? match.captured(kind.entryGroup) : QLatin1String(kind.entryPoint), kind.kind,
                      kind.howGroup ? match.captured(kind.howGroup) : QString(), 1, line.realtimeUs});
        return true;
    }
    return false;
}

void readLine(HelperJournal &journal, const JournalLine &entry, qint64 libraryChangedUs)
{
    const QString &line = entry.text;
    // A new daemon: the last one's back-off ended with it.
    if (line.startsWith(QLatin1String(loader_lines::kStart))) {
        journal.backOff = {};
        journal.notStartedAsRoot.clear();
    }
    if (readFailure(journal, entry, libraryChangedUs))
        return;
    QRegularExpressionMatch match = kStartLine.match(line);
    if (match.hasMatch()) {
        journal.starts.append({pid_t(match.captured(1).toInt()), match.captured(2), QString()});
        journal.backOff.helperStartedSince = true;
        journal.notStartedAsRoot.clear();
        return;
    }
    match = kNotStartedAsRootLine.match(line);
    if (match.hasMatch()) {
        journal.notStartedAsRoot = match.captured(1);
        return;
    }
    match = kUnconfinedLine.match(line);
    if (match.hasMatch()) {
        const pid_t pid = pid_t(match.captured(1).toInt());
        if (!journal.starts.isEmpty() && journal.starts.last().pid == pid)
            journal.starts.last().unconfined = match.captured(2);
        return;
    }
    match = kBackOffLine.match(line);
    if (match.hasMatch())
        journal.backOff = {
            true, entry.realtimeUs, match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
            false};
}

} // namespace

LibraryHelper findLibraryHelper(pid_t daemon)
{
    LibraryHelper helper;
    if (daemon <= 0)
        return helper;
    for (pid_t child : childrenOf(daemon)) {
        QString program;
        if (!runsTheHelper(child, &program))
            continue;
        helper.pid = child;
        helper.program = program;
        readStatus(helper);
        return helper;
    }
    return helper;
}

const HelperJournal::Start *HelperJournal::startOf(pid_t pid) const
{
    for (auto start = starts.crbegin(); start != starts.crend(); ++start) {
        if (start->pid == pid)
            return &*start;
    }
    return nullptr;
}

QStringList HelperJournal::failedEntryPoints() const
{
    QStringList names;
    for (const Failures &each : failures) {
        if (!each.entryPoint.isEmpty() && !names.contains(each.entryPoint))
            names << each.entryPoint;
    }
    return names;
}

HelperJournal readHelperJournal(const QList<JournalLine> &lines, qint64 libraryChangedUs)
{
    HelperJournal journal;
    for (const JournalLine &line : lines)
        readLine(journal, line, libraryChangedUs);
    return journal;
}

} // namespace ukeyctl
