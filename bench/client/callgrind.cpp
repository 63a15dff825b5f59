#include "callgrind.h"

#include "common.h"
#include "stats.h"
#include "token_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace bench {
namespace {

constexpr int kWarmUpCalls = 20;
constexpr int kStartTimeoutMs = 120000;

double countOf(const QString &digits)
{
    return QString(digits).remove(QLatin1Char(',')).toDouble();
}

// Totals from callgrind_annotate's inclusive listing: the whole program, and
// the sum over the token library's entry points (they do not call each other).
InstructionCounts annotate(const QString &dumpFile)
{
    QProcess annotate;
    annotate.start(QStringLiteral("callgrind_annotate"),
                   {QStringLiteral("--inclusive=yes"), QStringLiteral("--threshold=100"), dumpFile});
    if (!annotate.waitForFinished(120000) || annotate.exitCode() != 0)
        die(QStringLiteral("callgrind_annotate %1 failed: %2")
                .arg(dumpFile, QString::fromLocal8Bit(annotate.readAllStandardError())));
    static const QRegularExpression total(QStringLiteral("^\\s*([\\d,]+)\\s.*PROGRAM TOTALS"));
    static const QRegularExpression entry(
        QStringLiteral("^\\s*([\\d,]+)\\s+\\([^)]*\\)\\s+(?:\\S*:)?SKF_\\w+\\s+\\[[^\\]]*libSKFAPI[^\\]]*\\]"));
    // The servers' adaptors: what runs between the bus layer's dispatch and
    // the reply it sends.
    static const QRegularExpression method(QStringLiteral(
        "^\\s*([\\d,]+)\\s+\\([^)]*\\)\\s+\\S*:(?:LirnUkeyDriverVevovoDbusService|FloorAdaptor|"
        "SameSignaturesAdaptor)::qt_metacall\\(.*\\) \\["));
    InstructionCounts counts;
    const QString output = QString::fromLocal8Bit(annotate.readAllStandardOutput());
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch totalMatch = total.match(line);
        if (totalMatch.hasMatch())
            counts.perCall = countOf(totalMatch.captured(1));
        const QRegularExpressionMatch entryMatch = entry.match(line);
        if (entryMatch.hasMatch())
            counts.tokenPerCall += countOf(entryMatch.captured(1));
        const QRegularExpressionMatch methodMatch = method.match(line);
        if (methodMatch.hasMatch())
            counts.methodPerCall += countOf(methodMatch.captured(1));
    }
    if (counts.perCall == 0)
        die(QStringLiteral("no program totals in %1").arg(dumpFile));
    return counts;
}

} // namespace

CallgrindServer::CallgrindServer(QDBusConnection bus, QString workDir)
    : server_(std::move(bus), workDir), workDir_(std::move(workDir))
{
}

void CallgrindServer::start(const QString &label, const QString &program, const QStringList &arguments)
{
    outFile_ = workDir_ + QStringLiteral("/callgrind.") + label;
    dumps_ = 0;
    const QStringList valgrind = {QStringLiteral("--tool=callgrind"),
                                  QStringLiteral("--callgrind-out-file=") + outFile_, program};
    server_.start({label + QStringLiteral("-callgrind"), QStringLiteral("valgrind"), valgrind + arguments, {}},
                  kStartTimeoutMs);
}

void CallgrindServer::stop()
{
    server_.stop();
}

void CallgrindServer::control(const QString &option)
{
    runTool(QStringLiteral("callgrind_control"), {option, QString::number(server_.pid())});
}

QString CallgrindServer::waitForDump(int part) const
{
    const QString file = outFile_ + QLatin1Char('.') + QString::number(part);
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
    control(QStringLiteral("--zero"));
    for (int i = 0; i < calls; ++i)
        oneCall();
    control(QStringLiteral("--dump"));
    InstructionCounts counts = annotate(waitForDump(++dumps_));
    counts.perCall /= calls;
    counts.tokenPerCall /= calls;
    counts.methodPerCall /= calls;
    return counts;
}

} // namespace bench
