// Driving callgrind in the server and its helper: instrumentation switched on around a batch of calls, the dumps
// annotated and turned into instructions per call.
#include "callgrind.h"

#include "common.h"
#include "stats.h"
#include "token_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {
namespace {

constexpr int kWarmUpCalls = 20;
constexpr int kStartTimeoutMs = 120000;

double countOf(const QString &digits)
{
    return QString(digits).remove(QLatin1Char(',')).toDouble();
}

// What one process's dump says: its whole count, the sum over the token
// library's entry points (they do not call each other), and its adaptor's
// methods (the token library included where it runs in this process).
struct DumpTotals {
    bool read = false;
    double total = 0;
    double token = 0;
    double method = 0;
};

// Totals from callgrind_annotate's inclusive listing.
DumpTotals annotate(const QString &dumpFile)
{
    QProcess annotate;
    annotate.start(QStringLiteral("callgrind_annotate"),
                   {QStringLiteral("--inclusive=yes"), QStringLiteral("--threshold=100"), dumpFile});
    if (!annotate.waitForFinished(120000) || annotate.exitCode() != 0)
        die(QStringLiteral("callgrind_annotate %1 failed: %2")
                .arg(dumpFile, QString::fromLocal8Bit(annotate.readAllStandardError())));
    // A process that ran nothing between the two (a helper while the daemon
    // answers without the token) has its total shown as ".".
    static const QRegularExpression total(QStringLiteral("^\\s*([\\d,]+|\\.)\\s.*PROGRAM TOTALS"));
    static const QRegularExpression entry(
        QStringLiteral("^\\s*([\\d,]+)\\s+\\([^)]*\\)\\s+(?:\\S*:)?SKF_\\w+\\s+\\[[^\\]]*libSKFAPI[^\\]]*\\]"));
    // The servers' adaptors: what runs between the bus layer's dispatch and
    // the reply it sends.
    static const QRegularExpression method(
        QStringLiteral("^\\s*([\\d,]+)\\s+\\([^)]*\\)\\s+\\S*:(?:LirnUkeyDriverVevovoDbusService|FloorAdaptor|"
                       "SameSignaturesAdaptor)::qt_metacall\\(.*\\) \\["));
    DumpTotals counts;
    const QString output = QString::fromLocal8Bit(annotate.readAllStandardOutput());
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch totalMatch = total.match(line);
        if (totalMatch.hasMatch()) {
            counts.read = true;
            counts.total = countOf(totalMatch.captured(1));
        }
        const QRegularExpressionMatch entryMatch = entry.match(line);
        if (entryMatch.hasMatch())
            counts.token += countOf(entryMatch.captured(1));
        const QRegularExpressionMatch methodMatch = method.match(line);
        if (methodMatch.hasMatch())
            counts.method += countOf(methodMatch.captured(1));
    }
    if (!counts.read)
        die(QStringLiteral("no program totals in %1").arg(dumpFile));
    return counts;
}

// The server's counts and its helper's, per call. The token library runs in
// the helper, or, in a server without one, inside the server's methods.
InstructionCounts perCall(const DumpTotals &server, const DumpTotals &helper, int calls)
{
    InstructionCounts counts;
    counts.perCall = (server.total + helper.total) / calls;
    counts.tokenPerCall = (server.token + helper.token) / calls;
    counts.methodPerCall = (server.method - server.token) / calls;
    counts.helperPerCall = (helper.total - helper.token) / calls;
    return counts;
}

} // namespace

// The daemon's and its helper's outputs: the helper runs as a user of its
// own, so their directory is writable by every user, and not sticky: the
// helper replaces the files valgrind made for it while it was root.
CallgrindServer::CallgrindServer(QDBusConnection bus, QString workDir)
    : server_(std::move(bus), workDir),
      workDir_(workDir + QStringLiteral("/callgrind"))
{
    const QByteArray dir = QFile::encodeName(workDir_);
    if ((::mkdir(dir.constData(), 0755) != 0 && errno != EEXIST) || ::chmod(dir.constData(), 0777) != 0)
        die(QStringLiteral("cannot make %1 writable for the token library's helper").arg(workDir_));
}

void CallgrindServer::start(const QString &label, const QString &program, const QStringList &arguments)
{
    label_ = label;
    outFile_ = workDir_ + QStringLiteral("/callgrind.") + label + QStringLiteral(".%p");
    dumps_ = 0;
    // valgrind follows the daemon into its helper's program; the shell
    // children run uncounted, as before.
    // The files of valgrind's gdbserver (callgrind_control talks through
    // them) go beside the outputs: the forked child makes its own while it is
    // still root, and the helper, another user by then, replaces them.
    const QStringList valgrind = {QStringLiteral("--tool=callgrind"),
                                  QStringLiteral("--vgdb-prefix=") + workDir_ + QStringLiteral("/vgdb"),
                                  QStringLiteral("--trace-children=yes"),
                                  QStringLiteral("--trace-children-skip=*/bash,*/sh"),
                                  QStringLiteral("--callgrind-out-file=") + outFile_,
                                  program};
    // valgrind runs in the helper under the walls the daemon put up before
    // its exec: the helper may write its outputs and gdbserver files only
    // where it is told to.
    const QString writable =
        QProcessEnvironment::systemEnvironment().value(kLibraryWritableVariable) + QLatin1Char(':') + workDir_;
    server_.start({label + QStringLiteral("-callgrind"),
                   QStringLiteral("valgrind"),
                   valgrind + arguments,
                   {{kLibraryWritableVariable, writable}}},
                  kStartTimeoutMs);
    helper_ = server_.helperPid();
}

void CallgrindServer::requireHelper()
{
    if (helper_ == 0)
        helper_ = server_.requireHelper(); // none: ends the run, naming the server's output
}

void CallgrindServer::stop()
{
    server_.stop();
}

void CallgrindServer::control(const QString &option, qint64 pid)
{
    const QStringList control = {QStringLiteral("callgrind_control"),
                                 QStringLiteral("--vgdb-prefix=") + workDir_ + QStringLiteral("/vgdb"), option,
                                 QString::number(pid)};
    // valgrind's gdbserver answers only a vgdb of its own process's user: the
    // helper's is another than the daemon's.
    struct stat owner {
    };
    const QByteArray proc = QFile::encodeName(QStringLiteral("/proc/%1").arg(pid));
    if (::stat(proc.constData(), &owner) == 0 && owner.st_uid != ::geteuid()) {
        runTool(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=%1").arg(owner.st_uid),
                            QStringLiteral("--regid=%1").arg(owner.st_gid), QStringLiteral("--clear-groups")}
                    + control);
        return;
    }
    runTool(control.first(), control.mid(1));
}

QString CallgrindServer::waitForDump(qint64 pid, int part) const
{
    const QString file = QString(outFile_).replace(QStringLiteral("%p"), QString::number(pid)) + QLatin1Char('.')
                         + QString::number(part);
    Stopwatch clock;
    while (QFileInfo(file).size() == 0) {
        if (clock.micros() > 30e6)
            die(QStringLiteral("callgrind wrote no %1").arg(file));
        QThread::msleep(20);
    }
    return file;
}

InstructionCounts CallgrindServer::measure(int calls, const std::function<void()> &oneCall)
{
    for (int i = 0; i < kWarmUpCalls; ++i)
        oneCall();
    // A helper replaced meanwhile (its library failed) would count from a
    // fresh start in a file of its own.
    if (server_.helperPid() != helper_)
        die(QStringLiteral("the token library helper of %1 was replaced (process %2, now %3): see %4/%1-callgrind.err")
                .arg(label_)
                .arg(helper_)
                .arg(server_.helperPid())
                .arg(workDir_));
    QList<qint64> processes = {server_.pid()};
    if (helper_ != 0)
        processes << helper_;
    for (qint64 pid : processes)
        control(QStringLiteral("--zero"), pid);
    for (int i = 0; i < calls; ++i)
        oneCall();
    for (qint64 pid : processes)
        control(QStringLiteral("--dump"), pid);
    ++dumps_;
    const DumpTotals server = annotate(waitForDump(server_.pid(), dumps_));
    const DumpTotals helper = helper_ != 0 ? annotate(waitForDump(helper_, dumps_)) : DumpTotals();
    return perCall(server, helper, calls);
}

} // namespace bench
