// Soak driver for the daemon, run inside scripts/sandbox by scripts/soak:
//
//   soak_driver [--cycles N] [--every K] [--valgrind LOG]
//
// Starts the daemon with one simulated token and runs N enrol/verify/reset
// cycles (openDevice, enroll, enrollWork, verify, verifyWork, resetDevice),
// checking the signals of every call. Every K cycles it prints the daemon's
// resident memory, its open file descriptors and the token connections, key
// handles and application handles it holds (from the token's journal); at the
// end, whether each figure stayed flat.
//
// With --valgrind, the daemon runs under valgrind's memcheck, its report
// written to LOG; after the cycles it is stopped with SIGTERM (valgrind then
// checks for leaks) and the run fails on any error in the report.
//
// Exit status: 0 when every cycle went as expected and every figure stayed
// flat (and valgrind found nothing), 1 otherwise, 2 on a usage error.
#include "handle_tally.h"
#include "ukeytest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

const QString kToken = QStringLiteral("tok1");
const QString kUser = QStringLiteral("soakuser");
const QString kPassword = QStringLiteral("Soak-pw-0427");

// Resident memory may settle a little after the first cycles (allocator
// arenas, caches); past the first report it must not grow by more than this.
constexpr qint64 kRssSlackKb = 256;
constexpr int kStartMs = 10000;
constexpr int kValgrindStartMs = 120000;
constexpr int kValgrindExitMs = 120000;

struct Options {
    int cycles = 10000;
    int every = 0; // 0: cycles / 20
    QString valgrindLog;
};

std::optional<Options> parseOptions(const QStringList &args)
{
    Options options;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const QString value = args.value(i + 1);
        bool ok = true;
        if (arg == QLatin1String("--cycles"))
            options.cycles = value.toInt(&ok);
        else if (arg == QLatin1String("--every"))
            options.every = value.toInt(&ok);
        else if (arg == QLatin1String("--valgrind"))
            options.valgrindLog = value;
        else
            return std::nullopt;
        if (!ok || value.isEmpty())
            return std::nullopt;
        ++i;
    }
    if (options.cycles < 1 || options.every < 0)
        return std::nullopt;
    if (options.every == 0)
        options.every = qMax(1, options.cycles / 20);
    return options;
}

// ------------------------------------------------------------------ the cycle

struct Step {
    QString method;
    QVariantList args;
    QStringList signalsExpected; // "name id code", the code only for status signals
};

QList<Step> cycleSteps()
{
    return {
        {"openDevice", {0}, {}},
        {"enroll", {kUser, "finger"}, {"enrollRequestPassword " + kUser}},
        {"enrollWork",
         {kUser, kPassword},
         {"enrollStatusChanged " + kUser + " 2", "enrollStatusChanged " + kUser + " 0"}},
        {"verify", {kUser, 3}, {"verifyRequestPassword " + kUser}},
        {"verifyWork", {kUser, kPassword}, {"verifyStatusChanged " + kUser + " 0"}},
        {"resetDevice", {0}, {"restStatus  0"}},
    };
}

QString describe(const ukeytest::Client::Signal &signal)
{
    QString text = signal.name + ' ' + signal.args.value(0).toString();
    if (signal.args.size() == 3)
        text += ' ' + signal.args.value(1).toString();
    return text;
}

// Runs one cycle; on the first step that goes wrong, says what happened.
QString runCycle(ukeytest::Client &client)
{
    for (const Step &step : cycleSteps()) {
        const QDBusMessage reply = client.call(step.method, step.args);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return step.method + ": " + reply.errorName() + " " + reply.errorMessage();
        QStringList received;
        for (const ukeytest::Client::Signal &signal : client.takeSignals())
            received << describe(signal);
        if (received != step.signalsExpected)
            return step.method + ": signals [" + received.join(", ") + "], expected [" + step.signalsExpected.join(", ")
                   + "]";
    }
    if (QFile::exists(ukeytest::kDataDir + kUser))
        return "resetDevice left the marker file of " + kUser;
    return QString();
}

// ------------------------------------------------------------------ figures

struct Sample {
    int cycle = 0;
    qint64 rssKb = -1;
    int fds = -1;
    int connections = -1;
    int keys = -1;
    int applications = -1;
};

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression rss(QStringLiteral("^VmRSS:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

int openFds(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!fds.exists())
        return -1;
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

Sample takeSample(int cycle, qint64 pid, HandleTally &tally)
{
    tally.update();
    return {cycle,
            residentKb(pid),
            openFds(pid),
            int(tally.connections().live.size()),
            int(tally.keys().live.size()),
            int(tally.applications().live.size())};
}

void printHeader()
{
    std::printf("%8s %10s %5s %12s %12s %12s %9s\n", "cycle", "RSS kB", "fds", "connections", "key handles",
                "app handles", "seconds");
}

void printSample(const Sample &s, double seconds)
{
    std::printf("%8d %10lld %5d %12d %12d %12d %9.1f\n", s.cycle, static_cast<long long>(s.rssKb), s.fds, s.connections,
                s.keys, s.applications, seconds);
    std::fflush(stdout);
}

bool reportFlat(const char *what, long long start, long long end, bool flat)
{
    std::printf("  %-12s start %lld, end %lld: %s\n", what, start, end, flat ? "flat" : "NOT flat");
    return flat;
}

// Start: right after the daemon came up; settled: the first report after it.
bool reportFigures(const Sample &start, const Sample &settled, const Sample &end)
{
    std::printf("figures after %d cycles (RSS judged from cycle %d, %lld kB):\n", end.cycle, settled.cycle,
                static_cast<long long>(settled.rssKb));
    bool flat = reportFlat("RSS kB", start.rssKb, end.rssKb, end.rssKb > 0 && end.rssKb <= settled.rssKb + kRssSlackKb);
    flat &= reportFlat("fds", start.fds, end.fds, end.fds == start.fds);
    flat &= reportFlat("connections", start.connections, end.connections, end.connections == 0);
    flat &= reportFlat("key handles", start.keys, end.keys, end.keys == 0);
    flat &= reportFlat("app handles", start.applications, end.applications, end.applications == 0);
    return flat;
}

// Every cycle connects once: fewer connections in the journal means it was
// not read, and the zeros above say nothing.
bool reportJournal(const HandleTally &tally, int cycles)
{
    std::printf("  journal: %d connections, %d key handles, %d application handles opened\n",
                tally.connections().opened, tally.keys().opened, tally.applications().opened);
    if (tally.connections().opened >= cycles)
        return true;
    std::printf("  the journal shows fewer connections than cycles: it was not read\n");
    return false;
}

// ------------------------------------------------------------------ valgrind

// A directory holding "lirn-ukey-driver-vevovo" that runs the real one under
// memcheck; put first on the daemon's PATH.
bool writeValgrindWrapper(const QTemporaryDir &dir, const QString &log)
{
    const QString daemon = ukeytest::buildDir() + "/bin/" + ukeytest::kDaemonProgram;
    QFile wrapper(dir.filePath(ukeytest::kDaemonProgram));
    if (!wrapper.open(QIODevice::WriteOnly))
        return false;
    wrapper.write(QStringLiteral("#!/bin/sh\nexec valgrind --tool=memcheck --leak-check=full "
                                 "--error-exitcode=97 --gen-suppressions=all --suppressions='%1' "
                                 "--log-file='%2' '%3' \"$@\"\n")
                      .arg(QStringLiteral(SOAK_VALGRIND_SUPPRESSIONS), log, daemon)
                      .toLocal8Bit());
    return wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Stops the daemon with SIGTERM, waits for valgrind's report and judges it.
bool finishValgrind(ukeytest::Daemon &daemon, const QString &log)
{
    ::kill(pid_t(daemon.pid()), SIGTERM);
    const QDeadlineTimer deadline(kValgrindExitMs);
    while (daemon.isRunning() && !deadline.hasExpired())
        QThread::msleep(50);
    daemon.kill();
    QFile file(log);
    const QString report = file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    const QRegularExpression summary(
        QStringLiteral("^==\\d+== (ERROR SUMMARY|\\s*(definitely|indirectly|possibly) lost|"
                       "\\s*still reachable|\\s*suppressed).*$"),
        QRegularExpression::MultilineOption);
    std::printf("valgrind (%s):\n", qPrintable(log));
    for (auto it = summary.globalMatch(report); it.hasNext();)
        std::printf("  %s\n", qPrintable(it.next().captured(0)));
    const QRegularExpressionMatch errors =
        QRegularExpression(QStringLiteral("ERROR SUMMARY: (\\d+) errors")).match(report);
    if (!errors.hasMatch()) {
        std::printf("  no ERROR SUMMARY in the report: valgrind did not finish\n");
        return false;
    }
    return errors.captured(1).toInt() == 0;
}

// ------------------------------------------------------------------ the run

bool createToken()
{
    const ukeytest::Result r = ukeytest::skfsim({"create", kToken});
    if (r.exitCode != 0)
        std::fprintf(stderr, "soak_driver: skfsim create: %s\n", r.err.constData());
    return r.exitCode == 0;
}

bool reportTokenEmpty()
{
    const ukeytest::Result r = ukeytest::skfsim({"show", kToken, "--json"});
    const bool empty = r.exitCode == 0 && r.out.contains("\"applications\":[]");
    if (!empty)
        std::printf("  the token still holds an application\n");
    return empty;
}

class SoakRun
{
public:
    explicit SoakRun(Options options) : options_(std::move(options)) {}

    bool startDaemon();
    bool runCycles();
    bool judge();

private:
    bool underValgrind() const { return !options_.valgrindLog.isEmpty(); }

    Options options_;
    QTemporaryDir work_;
    ukeytest::Daemon daemon_;
    std::unique_ptr<ukeytest::Client> client_;
    std::unique_ptr<HandleTally> tally_;
    Sample start_, settled_, last_;
};

// One token, the journal, and the daemon (under valgrind when asked).
bool SoakRun::startDaemon()
{
    ukeytest::resetSandbox();
    if (!createToken())
        return false;
    const QString journal = work_.filePath(QStringLiteral("journal"));
    ukeytest::handToTokenLibrary(work_.path());
    daemon_.setEnv(QStringLiteral("SKFSIM_LOG"), journal);
    if (underValgrind()) {
        if (!writeValgrindWrapper(work_, options_.valgrindLog)) {
            std::fprintf(stderr, "soak_driver: cannot write the valgrind wrapper\n");
            return false;
        }
        daemon_.prependPath(work_.path());
    }
    if (!daemon_.start(true, underValgrind() ? kValgrindStartMs : kStartMs)) {
        std::fprintf(stderr, "soak_driver: %s\n", qPrintable(daemon_.error()));
        return false;
    }
    client_ = std::make_unique<ukeytest::Client>();
    tally_ = std::make_unique<HandleTally>(journal, daemon_.pid());
    return true;
}

// Stops at the first cycle that goes wrong.
bool SoakRun::runCycles()
{
    QElapsedTimer clock;
    clock.start();
    printHeader();
    start_ = settled_ = last_ = takeSample(0, daemon_.pid(), *tally_);
    printSample(start_, 0);
    for (int cycle = 1; cycle <= options_.cycles; ++cycle) {
        const QString failure = runCycle(*client_);
        if (!failure.isEmpty() || !daemon_.isRunning()) {
            std::printf("cycle %d failed: %s%s\n", cycle, qPrintable(failure),
                        daemon_.isRunning() ? "" : " (the daemon is gone)");
            return false;
        }
        if (cycle % options_.every == 0 || cycle == options_.cycles) {
            last_ = takeSample(cycle, daemon_.pid(), *tally_);
            printSample(last_, clock.elapsed() / 1000.0);
            if (settled_.cycle == 0)
                settled_ = last_;
        }
    }
    return true;
}

bool SoakRun::judge()
{
    bool ok = reportFigures(start_, settled_, last_);
    if (!tally_->open().isEmpty())
        std::printf("  still open: %s\n", qPrintable(tally_->open().join(' ')));
    ok &= reportJournal(*tally_, options_.cycles);
    ok &= reportTokenEmpty();
    if (underValgrind())
        ok &= finishValgrind(daemon_, options_.valgrindLog);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parseOptions(app.arguments());
    if (!options) {
        std::fprintf(stderr, "usage: soak_driver [--cycles N] [--every K] [--valgrind LOG]\n");
        return 2;
    }
    SoakRun run(*options);
    const bool passed = run.startDaemon() && run.runCycles() && run.judge();
    std::printf("%s\n", passed ? "soak: passed" : "soak: FAILED");
    return passed ? 0 : 1;
}
