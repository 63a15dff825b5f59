// Rendering a run's results: the Markdown table with each target and its verdict, and the latency plot's data.
#include "report.h"

#include "common.h"

#include <QFile>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

// Each limit is met when the measured value is at most it, so a ratio exactly at the limit passes.
// The comparison uses the unrounded ratio, so a value printed as 1.20× can still be missed.
// kListedLimitMs is the one limit given in ms, while the samples it is held against are in µs.
constexpr double kStartupLimit = 1.2;   // × the floor with the two shell children
// The default for every method that callLimit does not name.
constexpr double kCallLimit = 1.10;     // the daemon's own cost × the floor's call
// Judged on RSS only; the PSS and private dirty rows are printed without a verdict.
constexpr double kMemoryLimit = 1.2;    // × the floor's resident memory
// Compared with the own instructions of the last application count over those of the first, not
// with time.
constexpr double kFlatLimit = 1.10;     // verify with 8 applications × with 1
// Compared with the plug-to-row median divided by the sum of the three steps' medians, not with a
// per-round ratio.
constexpr double kPlugLimit = 2.0;      // plug to row × the sum of the steps its look needs
// Held against the slowest round of the late-listed token, multiplied by 1000 where it is used
// because the samples are in µs.
constexpr double kListedLimitMs = 1000; // a token listed late: its listing to the row, every round
// Against the daemon before its token library moved into a helper process:
// The helper is a second process with its own C and C++ runtimes (about 1 ms
// to start, whose clean pages RSS counts once for each process): the budget
// counts them, and memory by PSS, which divides a shared page among its users.
constexpr double kStartupCpuOverBeforeMs = 1.5; // start-up CPU time, ms above
// Judged only when the before figures carry a PSS reading (proportionalKiB > 0). Both the start-up
// ratio and the after-dialogues ratio must stay within it.
constexpr double kTogetherPssLimit = 1.1;       // PSS of the daemon and its helper ×
// Index 4 is the last of the five start-up variants that startupSection requires. Index 0 is the
// floor, then each row adds one piece: 1 the two shell children, 2 the database, 3 the token
// library, and 4 is the daemon.
constexpr int kDaemonIndex = 4;                 // the daemon among the start-up servers

// The own instructions a call may cost, × the floor's call: the calls that
// reach the token pay for the helper's round trips as well, one per token
// call (getDeviceName makes four).
double callLimit(const QString &method)
{
    // Methods are matched by exact name, and any other method falls back to kCallLimit. For
    // example, 150,000 own instructions against a floor call of 100,000 is 1.50×: met for
    // getDeviceName, missed for getDeviceCount.
    if (method == QLatin1String("getDeviceCount"))
        return 1.3;
    if (method == QLatin1String("getDeviceName"))
        return 1.5;
    return kCallLimit;
}

// Fixed point with exactly `decimals` digits after the point, trailing zeros kept: number(1.5, 2)
// gives "1.50" and number(12.4, 0) gives "12".
QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Takes µs and prints ms, with two decimals under 10 ms and one from 10 ms up: 6200 gives "6.20"
// and 12340 gives "12.3". The test uses the magnitude, so negative values get the same precision.
QString ms(double micros)
{
    return number(micros / 1000, std::abs(micros) < 10000 ? 2 : 1);
}

// A difference in ms, signed: "+0.62", "−0.10".
QString signedMs(double micros)
{
    // The sign is put in front of the magnitude by hand, using U+2212 minus rather than a hyphen.
    // Zero counts as positive and shows as "+0.00".
    return (micros < 0 ? QStringLiteral("−") : QStringLiteral("+")) + ms(std::abs(micros));
}

// One decimal under 100 µs and none from 100 up, so 42.37 gives "42.4" and 250.6 gives "251".
QString us(double micros)
{
    return number(micros, micros < 100 ? 1 : 0);
}

// A ratio with two decimals and the multiplication sign: 1.234 gives "1.23×".
QString times(double value)
{
    return number(value, 2) + QStringLiteral("×");
}

// Adds 0.5 and truncates to an integer, which rounds half up for non-negative counts, then groups
// the digits the English way: 1234567.6 gives "1,234,568".
QString thousands(double value)
{
    return QLocale(QLocale::English).toString(qlonglong(value + 0.5));
}

// A miss is bolded in Markdown so that it stands out in the section tables and in the closing
// summary alike.
QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("**missed**");
}

// A Markdown table; numeric columns right-aligned.
class Table
{
public:
    // `alignment` holds one character per column: 'r' right-aligns that column and any other
    // character keeps the default. Its length, not the header's, sets how many cells the rule row
    // gets, so it has to match the header.
    Table(QStringList header, QString alignment) : header_(std::move(header)), alignment_(std::move(alignment)) {}
    // Rows are kept as given; their cell count is not checked against the header.
    void add(const QStringList &row) { rows_ << row; }
    // Emits the header, the rule and then the rows in insertion order, each as one Markdown line
    // ending in a newline.
    QString render() const
    {
        QStringList rule;
        // Markdown reads "---:" as right-aligned and a plain "---" as left-aligned.
        for (const QChar align : alignment_)
            rule << (align == QLatin1Char('r') ? QStringLiteral("---:") : QStringLiteral("---"));
        QString text = line(header_) + line(rule);
        for (const QStringList &row : rows_)
            text += line(row);
        return text;
    }

private:
    // Pipe-delimited, with a space inside each border: {"a", "b"} gives "| a | b |" followed by a
    // newline.
    static QString line(const QStringList &cells)
    {
        return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    }

    QStringList header_;
    QString alignment_;
    // Each row is a list of cells that are already formatted.
    QList<QStringList> rows_;
};

// One row of the closing summary per target.
struct Target {
    // `name` is the target as stated, `measured` is the formatted reading, and `met` is printed
    // through verdict in the closing table.
    QString name;
    QString measured;
    bool met;
};

// QString::arg with several strings fills placeholders by number, not by their position in the
// text. So info.source lands in %6 even though %6 appears before %3.
QString headerSection(const RunInfo &info)
{
    return QStringLiteral(
               "# lirn-ukey-driver-vevovo against the floor\n\n"
               "Run of %1 on %2, of the tree at %6; the system bus, the server and the client pinned to CPU %3 "
               "(`taskset`); load averages %4 before the run and %5 after it (other work on the "
               "machine competes for the same CPUs). The floor is `bench-floor`: a bare Qt 5 D-Bus "
               "daemon that owns the same name and path on the same private bus and answers one "
               "trivial method, `ping`. The token is the simulated token library at the vendor "
               "library's path. Written by `scripts/bench`.\n\n")
        .arg(info.date, info.machine, info.cpu, info.loadBefore, info.loadAfter, info.source);
}

// Without before figures, the sentence tells the reader those targets are skipped.
// startupBeforeTarget and beforeMemoryTable return early on the same known() test, so no such
// target is added.
QString beforeSentence(const BeforeChange &before)
{
    if (!before.known())
        return QStringLiteral("No figures of the daemon before its token library moved into a helper process "
                              "were given (`scripts/bench --before-build DIR` or `--before TABLE`): the targets "
                              "that compare with it are not judged.\n\n");
    return QStringLiteral("*Before*: the daemon as it was before its token library moved into a helper "
                          "process, from %1.\n\n")
        .arg(before.origin);
}

// The start-up's target against the daemon before its helper: per round
// where it ran in the same rounds, else by the medians of the two runs.
void startupBeforeTarget(const Results &results, QList<Target> &targets, QString &text)
{
    const BeforeChange &before = results.before;
    // No figures of the earlier daemon: neither a target nor any text is added.
    if (!before.known())
        return;
    // The daemon variant's median CPU time, in µs like every sample here.
    const double daemon = results.startup[kDaemonIndex].cpu.median();
    // If the earlier daemon ran in the same rounds, this is the median of the per-round
    // differences; otherwise it is this run's median minus the earlier run's stored median. For
    // example, 9,200 µs now against 8,000 µs before gives 1,200 µs, shown as "+1.20".
    const double added = before.sameRounds() ? before.startupCpuAdded.median() : daemon - before.startupCpuMicros;
    // The limit is in ms and the difference in µs; against 1.5 ms, the 1,200 µs of the example is
    // met.
    const bool met = added <= kStartupCpuOverBeforeMs * 1000;
    const QString how = before.sameRounds() ? QStringLiteral("per round") : QStringLiteral("medians of two runs");
    targets.append({QStringLiteral("Start-up CPU time ≤ before + %1 ms").arg(number(kStartupCpuOverBeforeMs, 1)),
                    QStringLiteral("%1 ms (%2; %3 ms before, %4 ms now)")
                        .arg(signedMs(added), how, ms(before.startupCpuMicros), ms(daemon)),
                    met});
    text += QStringLiteral("Against the daemon before its helper: CPU time %1 ms (%2; before %3 ms, now %4 ms), "
                           "target ≤ +%5 ms: %6.")
                .arg(signedMs(added), how, ms(before.startupCpuMicros), ms(daemon), number(kStartupCpuOverBeforeMs, 1),
                     verdict(met));
    // Quartiles of the differences exist only as per-round samples, so they are printed only in
    // that case.
    if (before.sameRounds())
        text +=
            QStringLiteral(" Per round, quartiles %1 to %2 ms; wall time %3 ms (quartiles %4 to %5 ms).")
                .arg(signedMs(before.startupCpuAdded.quantile(0.25)), signedMs(before.startupCpuAdded.quantile(0.75)),
                     signedMs(before.startupTimeAdded.median()), signedMs(before.startupTimeAdded.quantile(0.25)),
                     signedMs(before.startupTimeAdded.quantile(0.75)));
    text += QStringLiteral("\n\n");
}

QString startupSection(const Results &results, QList<Target> &targets)
{
    const QList<StartupVariant> &variants = results.startup;
    // The variants are read by index below, from 0 the floor to 4 the daemon, so any other count
    // stops the run.
    if (variants.size() != 5)
        die(QStringLiteral("the start-up comparison needs its five servers"));
    // The floor's median wall time. Each row's "vs floor" divides its own median by it, so the
    // floor itself shows 1.00×.
    const double floor = variants[0].time.median();

    Table table({QStringLiteral("Server"), QStringLiteral("median ms"), QStringLiteral("p90 ms"),
                 QStringLiteral("vs floor"), QStringLiteral("added ms"), QStringLiteral("CPU ms"),
                 QStringLiteral("CPU added ms"), QStringLiteral("RSS KiB"), QStringLiteral("private dirty KiB")},
                QStringLiteral("lrrrrrrrr"));
    const QString none = QStringLiteral("–");
    // The floor has no row above it, so its "added" columns show the dash. The memory columns add
    // the helper's figures to the server's own.
    for (int i = 0; i < variants.size(); ++i) {
        const StartupVariant &v = variants[i];
        table.add({v.name, ms(v.time.median()), ms(v.time.quantile(0.9)), times(v.time.median() / floor),
                   i == 0 ? none : ms(v.added.median()), ms(v.cpu.median()), i == 0 ? none : ms(v.cpuAdded.median()),
                   QString::number(v.residentKiB + v.helperResidentKiB),
                   QString::number(v.privateDirtyKiB + v.helperPrivateDirtyKiB)});
    }
    // An extra row that breaks out the daemon's helper, whose memory is already summed into the
    // daemon's row above.
    const StartupVariant &daemon = variants[kDaemonIndex];
    table.add({QStringLiteral("… of which its token library helper"), none, none, none, none,
               ms(daemon.helperCpu.median()), none, QString::number(daemon.helperResidentKiB),
               QString::number(daemon.helperPrivateDirtyKiB)});
    const BeforeChange &before = results.before;
    // The earlier daemon gets a row of its own only when it ran in these same rounds. Figures
    // taken only from a table are not listed here.
    if (before.sameRounds()) {
        const StartupVariant &b = before.startup;
        table.add({QStringLiteral("*before*: the daemon before its helper"), ms(b.time.median()),
                   ms(b.time.quantile(0.9)), times(b.time.median() / floor), none, ms(b.cpu.median()), none,
                   QString::number(b.residentKiB), QString::number(b.privateDirtyKiB)});
    }

    // The split and the verdict go by CPU time, which a busy machine delays
    // but does not change; wall time is given beside it.
    double gap = 0;
    // The gap is the sum of the added medians of rows 1 to 4, each a median of per-round
    // differences. It need not equal the daemon's median minus the floor's.
    for (int i = 1; i < variants.size(); ++i)
        gap += variants[i].cpuAdded.median();
    // Each piece's share of the gap, in whole percent: 2,000 µs of an 8,000 µs gap gives "2.00 ms
    // (25 %)". A gap of zero or less prints 0 % rather than dividing.
    auto share = [&](int i) {
        const double part = variants[i].cpuAdded.median();
        return QStringLiteral("%1 ms (%2 %)").arg(ms(part), number(gap > 0 ? 100 * part / gap : 0, 0));
    };
    // Per-round ratios of the daemon over floor plus children, taken from the results. The
    // wall-time ratio is printed but not judged.
    const Samples &ratio = results.startupRatio;
    const Samples &cpuRatio = results.startupCpuRatio;
    // Only the median of the per-round CPU ratios decides the target; a median of exactly 1.2 is
    // met.
    const bool met = cpuRatio.median() <= kStartupLimit;
    targets.append({QStringLiteral("Start-up ≤ %1 × (floor + two children), CPU time").arg(kStartupLimit),
                    QStringLiteral("%1 (wall %2)").arg(times(cpuRatio.median()), times(ratio.median())), met});
    // Recomputes the daemon's CPU ratio as if row 3, the token library, added nothing. It takes
    // floor plus children, adds the database's and the daemon remainder's added medians, and
    // divides by floor plus children. With 10, 1 and 2 ms that is 13 / 10, shown as 1.30×.
    const double cpuChildren = variants[1].cpu.median();
    const double withoutLibrary =
        (cpuChildren + variants[2].cpuAdded.median() + variants[4].cpuAdded.median()) / cpuChildren;

    // The arg calls fill the lowest-numbered placeholders first: five strings for %1 to %5, the
    // limit for %6, then nine strings for %7 to %14. A placeholder added to this text has to keep
    // that numbering.
    QString text = QStringLiteral("## Start-up: process start to the name on the bus\n\n"
                                  "%1 rounds, the servers taking turns; each row adds one piece of the daemon's "
                                  "start-up to the row above, made as the daemon makes it (`bench-floor` options; "
                                  "the floor loads the token library in its own process). "
                                  "*added*: the median over the rounds of this row's time minus the row above's "
                                  "in the same round. Before each start the token is present, the presence marker "
                                  "absent and the status row 0, so the daemon runs both of its `/bin/bash` "
                                  "children and really updates the row. *CPU*: user and system time of the "
                                  "server and its children from its start to its end (it is stopped as soon as "
                                  "its name appears), which a busy machine delays but does not change; the "
                                  "daemon's token library helper, which the daemon does not reap while it runs, "
                                  "is counted from its threads' scheduler statistics in `/proc` up to the "
                                  "moment the daemon is stopped. RSS and private dirty memory: one more start of "
                                  "each, read 200 ms after its name appeared; the daemon's with its helper's.\n\n")
                       .arg(results.info.startupRounds)
                   + table.render()
                   + QStringLiteral("\nGap daemon − floor in CPU time, %1 ms = the two `/bin/bash` children %2 + the "
                                    "database %3 + the token library (the simulated token's, which brings libcrypto) "
                                    "%4 + the daemon's own remainder, its helper's start and the round trips of its "
                                    "token count included, %5.\n"
                                    "Target: daemon ≤ %6 × (floor + children). Per round, daemon / (floor + "
                                    "children) in CPU time: median %7 (quartiles %8 to %9): %10. Without the "
                                    "simulated token's library: %11. In wall time, per round: median %12 "
                                    "(quartiles %13 to %14).\n")
                         .arg(ms(gap), share(1), share(2), share(3), share(4))
                         .arg(kStartupLimit)
                         .arg(times(cpuRatio.median()), times(cpuRatio.quantile(0.25)), times(cpuRatio.quantile(0.75)),
                              verdict(met), times(withoutLibrary), times(ratio.median()), times(ratio.quantile(0.25)),
                              times(ratio.quantile(0.75)));
    text += QLatin1Char('\n');
    // Appended after the ratio target, so the summary lists the two start-up targets in this
    // order.
    startupBeforeTarget(results, targets, text);
    return text;
}

// A difference of medians, not a median of per-round differences. It comes out negative if the
// bench's replay takes longer than the call.
double ownTime(const CallResult &call)
{
    return call.latency.median() - call.token.median();
}

QString callsSection(const Results &results, QList<Target> &targets)
{
    const CallResult &floor = results.floorCall;
    // The floor's whole round trip in µs, used without any token time taken off.
    const double floorTime = floor.latency.median();
    // Instructions per floor call; every "own vs floor" instruction ratio below divides by it.
    const double floorInstructions = floor.instructions.perCall;

    Table timeTable({QStringLiteral("Method"), QStringLiteral("median µs"), QStringLiteral("p99 µs"),
                     QStringLiteral("vs floor"), QStringLiteral("token µs"), QStringLiteral("own vs floor"),
                     QStringLiteral("same-signature floor µs"), QStringLiteral("own vs same-signature floor")},
                    QStringLiteral("lrrrrrrr"));
    // The floor's row is the unit of both ratios, so it shows 1.00×, with dashes where it has no
    // token or same-signature figure.
    timeTable.add({QStringLiteral("floor `ping`"), us(floorTime), us(floor.latency.p99()), times(1),
                   QStringLiteral("–"), times(1), QStringLiteral("–"), QStringLiteral("–")});
    Table instructionTable({QStringLiteral("Method"), QStringLiteral("total"), QStringLiteral("token"),
                            QStringLiteral("method body"), QStringLiteral("helper"), QStringLiteral("bus layer"),
                            QStringLiteral("own vs floor"), QStringLiteral("target"),
                            QStringLiteral("same-signature floor"), QStringLiteral("own vs same-signature floor")},
                           QStringLiteral("lrrrrrrlrr"));
    instructionTable.add({QStringLiteral("floor `ping`"), thousands(floorInstructions), QStringLiteral("–"),
                          thousands(floor.instructions.methodPerCall), QStringLiteral("–"),
                          thousands(floor.instructions.busLayerPerCall()), times(1), QStringLiteral("–"),
                          QStringLiteral("–"), QStringLiteral("–")});

    QStringList byTime, byInstructions;
    for (const CallResult &call : results.calls) {
        const InstructionCounts &counts = call.instructions;
        // `own` leaves out the token library's instructions: method body, helper and bus layer, as
        // the section text states.
        const double own = counts.ownPerCall();
        // Own time (the call minus its token time) over the floor's whole call. It is printed for
        // reading only; the target goes by instructions.
        const double timeRatio = ownTime(call) / floorTime;
        const double instructionRatio = own / floorInstructions;
        const double limit = callLimit(call.method);
        // Met when own instructions are at most the method's limit times the floor's. For example,
        // 120,000 against 100,000 is 1.20×: missed under 1.10, met under 1.3.
        const bool met = instructionRatio <= limit;
        // The same-signature floor shows what the bus layer alone pays for this method's types.
        // The last columns therefore show how far the daemon goes beyond that.
        const double sameSignatureTime = call.sameSignatureLatency.median();
        const double sameSignatureInstructions = call.sameSignatureInstructions.perCall;
        timeTable.add({QStringLiteral("`%1`").arg(call.method), us(call.latency.median()), us(call.latency.p99()),
                       times(call.latency.median() / floorTime), us(call.token.median()), times(timeRatio),
                       us(sameSignatureTime), times(ownTime(call) / sameSignatureTime)});
        instructionTable.add({QStringLiteral("`%1`").arg(call.method), thousands(counts.perCall),
                              thousands(counts.tokenPerCall), thousands(counts.methodPerCall),
                              thousands(counts.helperPerCall), thousands(counts.busLayerPerCall()),
                              times(instructionRatio), QStringLiteral("≤ %1: %2").arg(times(limit), verdict(met)),
                              thousands(sameSignatureInstructions), times(own / sameSignatureInstructions)});
        // One entry per method for the closing sentences, in results.calls order.
        byTime << QStringLiteral("%1 %2").arg(call.method, times(timeRatio));
        byInstructions << QStringLiteral("%1 %2").arg(call.method, times(instructionRatio));
        // One target per method; number(limit, 1) prints 1.10 as "1.1".
        targets.append(
            {QStringLiteral("`%1`: own instructions ≤ %2 × the floor's call").arg(call.method, number(limit, 1)),
             times(instructionRatio), met});
    }

    // callsPerMethod fills %1 and callRounds fills %2. The instruction paragraph's own %1 takes
    // callgrindCalls.
    return QStringLiteral("## Calls: round trips\n\n"
                          "%1 sequential calls per method, in %2 rounds in which the floor, the floor "
                          "answering the same signatures, the daemon and the bench's replay of the token "
                          "calls take turns (each block after 100 unmeasured calls); `listfingers` asks "
                          "for an enrolled user. *token*: the same token calls made from the bench on "
                          "the same token library, in the bench's own process; *own* = the call without "
                          "its token time, so the round trips to the daemon's token library helper are "
                          "the daemon's own. The "
                          "*same-signature floor* is `bench-floor --same-signatures`: trivial methods of "
                          "the same names and types returning the daemon's answers, so what a call of "
                          "that signature costs the bus layer alone.\n\n"
                          "Time:\n\n")
               .arg(results.info.callsPerMethod)
               .arg(results.info.callRounds)
           + timeTable.render()
           + QStringLiteral("\nInstructions per call, all threads of the server and of the daemon's token "
                            "library helper (callgrind follows the daemon into it), counted by callgrind over "
                            "%1 calls: *token* inside the token library's entry points, in the helper; *method "
                            "body* the daemon's own code from the dispatch to the return of its method (its "
                            "adaptor's `qt_metacall`) without the token, its requests to the helper "
                            "included; *helper* the helper without the token library (reading the request, "
                            "calling, answering); *bus layer* the rest of the daemon (QtDBus and libdbus: "
                            "reading, dispatching, marshalling, replying); *own* = body + helper + bus layer. "
                            "Instructions do not count the kernel's work: the helper's round trips cost "
                            "system calls and context switches, which only the times show.\n\n")
                 .arg(results.info.callgrindCalls)
           + instructionTable.render()
           + QStringLiteral("\nTargets: each call's own instructions ≤ its limit × the floor's call (the calls "
                            "that reach the token pay the helper's round trips as well). By instructions: %1. "
                            "By time (noisier): %2.\n\n")
                 .arg(byInstructions.join(QStringLiteral(", ")), byTime.join(QStringLiteral(", ")));
}

QString dialoguesSection(const Results &results)
{
    // Each dialogue's own time takes off its token time and what its bus calls would cost at the
    // floor's median round trip.
    const double floorCall = results.floorCall.latency.median();
    Table table({QStringLiteral("Dialogue"), QStringLiteral("median ms"), QStringLiteral("p99 ms"),
                 QStringLiteral("token ms"), QStringLiteral("bus: calls × floor round trip, ms"),
                 QStringLiteral("own ms")},
                QStringLiteral("lrrrrr"));
    for (const DialogueResult &d : results.dialogues) {
        // For example, 4 bus calls at 150 µs are 600 µs; a 5,000 µs median with 3,000 µs in the
        // token then leaves 1.40 ms own.
        const double bus = d.busCalls * floorCall;
        table.add({d.name, ms(d.latency.median()), ms(d.latency.p99()), ms(d.token.median()),
                   QStringLiteral("%1 × = %2").arg(d.busCalls).arg(ms(bus)),
                   ms(d.latency.median() - d.token.median() - bus)});
    }
    // Instruction counts of one whole verify dialogue, the daemon's and its helper's together.
    const InstructionCounts &v = results.verifyInstructions;
    const double own = v.ownPerCall();
    // `dialogues` counts enrols and verifies together, taken in turns, so half of it is the count
    // of each; integer division drops an odd one. The closing figure divides own instructions by
    // one floor call's count, giving the dialogue's size in floor calls.
    return QStringLiteral("## Dialogues\n\n"
                          "Each from `openDevice(0)` to `releaseDevice(0)` as the framework holds it: "
                          "four calls, each signal awaited before the next call. %1 of each, "
                          "alternating (enrol, verify, then an untimed deletion). *own* = the "
                          "dialogue minus its token time and minus four floor round trips.\n\n")
               .arg(results.info.dialogues / 2)
           + table.render()
           + QStringLiteral("\nA whole verify by instructions, the daemon's and its helper's: %1, of which %2 in "
                            "the token library; the daemon's own %3 (its helper's %4) = %5 floor calls (4 calls "
                            "made).\n\n")
                 .arg(thousands(v.perCall), thousands(v.tokenPerCall), thousands(own), thousands(v.helperPerCall),
                      number(own / results.floorCall.instructions.perCall, 2));
}

// Least-squares slope of y over x.
double slope(const QList<double> &x, const QList<double> &y)
{
    // The means are built term by term. With x {1, 2, 4} and y {10, 12, 16} they are 7/3 and 38/3,
    // and the slope comes to 84/9 over 42/9, which is 2.
    double mx = 0, my = 0;
    for (int i = 0; i < x.size(); ++i) {
        mx += x[i] / x.size();
        my += y[i] / y.size();
    }
    double num = 0, den = 0;
    for (int i = 0; i < x.size(); ++i) {
        num += (x[i] - mx) * (y[i] - my);
        den += (x[i] - mx) * (x[i] - mx);
    }
    // If every x is equal, or there are one or no points, den stays 0 and the slope is reported as
    // 0.
    return den > 0 ? num / den : 0;
}

QString verifyByApplicationsSection(const Results &results, QList<Target> &targets)
{
    const QList<VerifyByApplications> &rows = results.verifyByApplications;
    // Without rows, the section and its flat-verify target are both left out.
    if (rows.isEmpty())
        return {};
    Table table({QStringLiteral("Applications"), QStringLiteral("median ms"), QStringLiteral("p99 ms"),
                 QStringLiteral("token ms"), QStringLiteral("without token ms"), QStringLiteral("instructions"),
                 QStringLiteral("token"), QStringLiteral("own")},
                QStringLiteral("rrrrrrrr"));
    QList<double> counts, medians, tokens, own;
    for (const VerifyByApplications &row : rows) {
        table.add({QString::number(row.applications), ms(row.latency.median()), ms(row.latency.p99()),
                   ms(row.token.median()), ms(row.latency.median() - row.token.median()),
                   thousands(row.instructions.perCall), thousands(row.instructions.tokenPerCall),
                   thousands(row.instructions.ownPerCall())});
        counts << row.applications;
        medians << row.latency.median();
        tokens << row.token.median();
        own << row.instructions.ownPerCall();
    }
    // Growth is the last row over the first, in the order the rows arrive; the target's text names
    // the first as 1 application. For example, 53,000 own instructions at the top against 50,000
    // is 1.06×, met under 1.10.
    const double ownGrowth = own.last() / own.first();
    // Time growth is shown beside it, but the target goes by instructions alone.
    const double timeGrowth = medians.last() / medians.first();
    targets.append({QStringLiteral("Verify flat in other users' applications (own instructions, %1 apps ≤ %2 × 1 app)")
                        .arg(rows.last().applications)
                        .arg(kFlatLimit),
                    QStringLiteral("%1 (time %2)").arg(times(ownGrowth), times(timeGrowth)), ownGrowth <= kFlatLimit});
    return QStringLiteral(
               "## Verify as the token holds 1 to %1 applications\n\n"
               "The user's application is the last one, by creation and by name; the "
               "others belong to other users. %2 whole verify dialogues per count, in "
               "blocks taking turns between the counts (one token per count, one plugged at "
               "a time); instructions of one whole dialogue, the daemon's and its helper's, by callgrind over %3.\n\n")
               .arg(rows.last().applications)
               .arg(results.info.verifiesPerCount)
               .arg(results.info.callgrindDialogues)
           + table.render()
           + QStringLiteral("\nSlopes per added application: %1 µs in time (the token alone %2 µs), %3 "
                            "instructions of the daemon's own. %4 applications vs 1: own instructions %5, "
                            "time %6.\n\n")
                 .arg(number(slope(counts, medians), 1), number(slope(counts, tokens), 1),
                      number(slope(counts, own), 0))
                 .arg(rows.last().applications)
                 .arg(times(ownGrowth), times(timeGrowth));
}

QString mappingsTable(const MemoryResult &memory)
{
    // Only the floor's start-up reading is compared here; its after-dialogues reading is not used.
    const QMap<QString, long> &floor = memory.floorStart.mappings;
    // The order matters: index 1 is the daemon after the dialogues and index 3 is its helper after
    // them, and after() sums those two.
    const QList<const QMap<QString, long> *> server = {&memory.daemonStart.mappings, &memory.daemonAfter.mappings,
                                                       &memory.helperStart.mappings, &memory.helperAfter.mappings};
    auto after = [&](const QString &name) { return server[1]->value(name) + server[3]->value(name); };
    // Names are gathered from all five maps, so a mapping that only one process has still gets a
    // row; value() gives 0 where a map lacks a name.
    QSet<QString> names;
    for (const QMap<QString, long> *mappings : server + QList<const QMap<QString, long> *>{&floor})
        for (auto it = mappings->begin(); it != mappings->end(); ++it)
            names.insert(it.key());
    QList<QPair<long, QString>> rows;
    // Drops every mapping whose daemon-plus-helper figure after the dialogues equals the floor's
    // start-up figure.
    for (const QString &name : names)
        if (after(name) != floor.value(name))
            rows.append({after(name) - floor.value(name), name});
    // Sorted by signed difference, largest growth first. Mappings smaller than the floor's go to
    // the end and may fall past the cut.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });

    Table table({QStringLiteral("Mapping"), QStringLiteral("floor, start KiB"), QStringLiteral("daemon, start KiB"),
                 QStringLiteral("daemon, after KiB"), QStringLiteral("helper, start KiB"),
                 QStringLiteral("helper, after KiB"), QStringLiteral("both after − floor KiB")},
                QStringLiteral("lrrrrrr"));
    // At most the first 16 rows are shown.
    for (const auto &row : rows.mid(0, 16)) {
        QStringList cells = {QStringLiteral("`%1`").arg(row.second), QString::number(floor.value(row.second))};
        for (const QMap<QString, long> *mappings : server)
            cells << QString::number(mappings->value(row.second));
        // The last cell is the sort key: both processes after the dialogues, minus the floor.
        table.add(cells << QString::number(row.first));
    }
    return table.render();
}

// The memory targets against the daemon before its helper: the daemon alone
// now holds less, and with its helper no more than kTogetherPssLimit × before
// by PSS (RSS beside it, for reading).
QString beforeMemoryTable(const Results &results, QList<Target> &targets)
{
    const BeforeChange &before = results.before;
    const MemoryResult &m = results.memory;
    // Nothing to compare against: no table and no memory targets.
    if (!before.known())
        return {};
    Table table({QString(), QStringLiteral("before"), QStringLiteral("daemon alone now"), QStringLiteral("× before"),
                 QStringLiteral("with helper now"), QStringLiteral("× before")},
                QStringLiteral("lrrrrr"));
    // Each row shows the earlier figure, then the daemon alone and the daemon with its helper,
    // each of these two with its ratio to the earlier figure.
    auto add = [&](const QString &what, long was, long alone, long together) {
        table.add({what, QString::number(was), QString::number(alone), times(double(alone) / was),
                   QString::number(together), times(double(together) / was)});
    };
    const QString dialogues = QStringLiteral("after %1 dialogues").arg(results.info.dialogues);
    add(QStringLiteral("RSS after start-up, KiB"), before.start.residentKiB, m.daemonStart.residentKiB,
        m.daemonStart.residentKiB + m.helperStart.residentKiB);
    add(QStringLiteral("RSS %1, KiB").arg(dialogues), before.after.residentKiB, m.daemonAfter.residentKiB,
        m.daemonAfter.residentKiB + m.helperAfter.residentKiB);
    // PSS beside RSS: a table of a run that had no PSS row gives 0 for it.
    if (before.start.proportionalKiB > 0) {
        add(QStringLiteral("PSS after start-up, KiB"), before.start.proportionalKiB, m.daemonStart.proportionalKiB,
            m.daemonStart.proportionalKiB + m.helperStart.proportionalKiB);
        add(QStringLiteral("PSS %1, KiB").arg(dialogues), before.after.proportionalKiB, m.daemonAfter.proportionalKiB,
            m.daemonAfter.proportionalKiB + m.helperAfter.proportionalKiB);
    }
    add(QStringLiteral("private dirty after start-up, KiB"), before.start.privateDirtyKiB,
        m.daemonStart.privateDirtyKiB, m.daemonStart.privateDirtyKiB + m.helperStart.privateDirtyKiB);
    add(QStringLiteral("private dirty %1, KiB").arg(dialogues), before.after.privateDirtyKiB,
        m.daemonAfter.privateDirtyKiB, m.daemonAfter.privateDirtyKiB + m.helperAfter.privateDirtyKiB);

    // The "alone" ratios use the daemon's RSS without its helper, at start-up and after the
    // dialogues. The target needs both strictly below 1.
    const double aloneStart = double(m.daemonStart.residentKiB) / before.start.residentKiB;
    const double aloneAfter = double(m.daemonAfter.residentKiB) / before.after.residentKiB;
    const QString readings = QStringLiteral("%1 after start-up, %2 %3");
    targets.append({QStringLiteral("Daemon's RSS without the library < before"),
                    readings.arg(times(aloneStart), times(aloneAfter), dialogues), aloneStart < 1 && aloneAfter < 1});
    // The PSS target exists only with earlier PSS figures. For example, 5,000 + 1,000 KiB now
    // against 5,600 before is 1.07×, within 1.1.
    if (before.start.proportionalKiB > 0) {
        const double pssStart =
            double(m.daemonStart.proportionalKiB + m.helperStart.proportionalKiB) / before.start.proportionalKiB;
        const double pssAfter =
            double(m.daemonAfter.proportionalKiB + m.helperAfter.proportionalKiB) / before.after.proportionalKiB;
        targets.append({QStringLiteral("PSS of the daemon and its helper ≤ %1 × the daemon before (medians "
                                       "over several starts)")
                            .arg(kTogetherPssLimit),
                        readings.arg(times(pssStart), times(pssAfter), dialogues),
                        pssStart <= kTogetherPssLimit && pssAfter <= kTogetherPssLimit});
    }
    // States whether the before figures were read in this run or taken from a table.
    return QStringLiteral("\nAgainst the daemon before its helper (%1): targets: the daemon alone holds less "
                          "than before by RSS; with its helper ≤ %2 × before by PSS.\n\n")
               .arg(before.sameRounds() ? QStringLiteral("started in the same run, read the same way")
                                        : QStringLiteral("from its table"))
               .arg(kTogetherPssLimit)
           + table.render();
}

QString memorySection(const Results &results, QList<Target> &targets)
{
    const MemoryResult &m = results.memory;
    // Daemon and helper are summed against the floor's RSS; 6,000 KiB over a 5,000 KiB floor is
    // 1.20×, which meets 1.2 exactly.
    const long startTogether = m.daemonStart.residentKiB + m.helperStart.residentKiB;
    const long afterTogether = m.daemonAfter.residentKiB + m.helperAfter.residentKiB;
    const double startRatio = double(startTogether) / m.floorStart.residentKiB;
    const double afterRatio = double(afterTogether) / m.floorAfter.residentKiB;
    // Idleness is met only when the daemon's and the helper's switch counts are both exactly 0.
    // The floor's count is printed but not judged.
    const bool idleMet = results.idle.daemon == 0 && results.idle.helper == 0;
    Table table({QString(), QStringLiteral("floor"), QStringLiteral("daemon"), QStringLiteral("helper"),
                 QStringLiteral("daemon + helper"), QStringLiteral("ratio"), QStringLiteral("target")},
                QStringLiteral("lrrrrrl"));
    // `judged` marks the two RSS rows. The PSS and private dirty rows are shown for reading, with
    // a dash in the target column.
    auto addMemory = [&](const QString &what, long floor, long daemon, long helper, bool judged) {
        const double ratio = double(daemon + helper) / floor;
        table.add({what, QString::number(floor), QString::number(daemon), QString::number(helper),
                   QString::number(daemon + helper), times(ratio),
                   judged ? QStringLiteral("≤ %1×: %2").arg(kMemoryLimit).arg(verdict(ratio <= kMemoryLimit))
                          : QStringLiteral("–")});
    };
    addMemory(QStringLiteral("RSS after start-up, KiB"), m.floorStart.residentKiB, m.daemonStart.residentKiB,
              m.helperStart.residentKiB, true);
    addMemory(QStringLiteral("RSS after %1 dialogues (floor: after %2 calls), KiB")
                  .arg(results.info.dialogues)
                  .arg(results.info.callsPerMethod + 200),
              m.floorAfter.residentKiB, m.daemonAfter.residentKiB, m.helperAfter.residentKiB, true);
    addMemory(QStringLiteral("PSS after start-up, KiB"), m.floorStart.proportionalKiB, m.daemonStart.proportionalKiB,
              m.helperStart.proportionalKiB, false);
    addMemory(QStringLiteral("PSS after the dialogues, KiB"), m.floorAfter.proportionalKiB,
              m.daemonAfter.proportionalKiB, m.helperAfter.proportionalKiB, false);
    addMemory(QStringLiteral("private dirty after start-up, KiB"), m.floorStart.privateDirtyKiB,
              m.daemonStart.privateDirtyKiB, m.helperStart.privateDirtyKiB, false);
    addMemory(QStringLiteral("private dirty after the dialogues, KiB"), m.floorAfter.privateDirtyKiB,
              m.daemonAfter.privateDirtyKiB, m.helperAfter.privateDirtyKiB, false);
    // The idle row puts switch counts in the memory columns, with no ratio and a verdict text of
    // its own.
    table.add({QStringLiteral("wake-ups in %1 s idle (context switches, all threads)").arg(results.info.idleSeconds),
               QString::number(results.idle.floor), QString::number(results.idle.daemon),
               QString::number(results.idle.helper), QString::number(results.idle.daemon + results.idle.helper),
               QStringLiteral("–"), QStringLiteral("0 each: %1").arg(verdict(idleMet))});
    // The two RSS targets repeat the table's verdicts as entries in the summary.
    targets.append({QStringLiteral("RSS of the daemon and its helper after start-up ≤ %1 × floor").arg(kMemoryLimit),
                    times(startRatio), startRatio <= kMemoryLimit});
    targets.append({QStringLiteral("RSS of the daemon and its helper after %1 dialogues ≤ %2 × floor")
                        .arg(results.info.dialogues)
                        .arg(kMemoryLimit),
                    times(afterRatio), afterRatio <= kMemoryLimit});
    // Called here, between the RSS targets and the idle one, so its earlier-daemon targets land at
    // that place in the summary.
    const QString beforeTable = beforeMemoryTable(results, targets);
    targets.append(
        {QStringLiteral("Idle wake-ups in %1 s = 0, the daemon and its helper").arg(results.info.idleSeconds),
         QStringLiteral("%1, %2").arg(results.idle.daemon).arg(results.idle.helper), idleMet});

    // One entry per reading, with the daemon's and the helper's KiB kept apart, in the form "100:
    // 5000 + 1200".
    QStringList series;
    for (const ResidentByDialogues &reading : m.daemonByDialogues)
        series << QStringLiteral("%1: %2 + %3").arg(reading.dialogues).arg(reading.daemonKiB).arg(reading.helperKiB);
    return QStringLiteral("## Memory and idleness\n\n"
                          "*Private dirty*: Private_Dirty of `smaps_rollup`: heap, stacks and relocated "
                          "library data, which only this process holds; the rest of RSS is clean pages "
                          "of library files, which the kernel shares and can drop. *helper*: the daemon's "
                          "token library helper; *daemon + helper* adds the two processes' figures, so the "
                          "clean pages of the libraries both map (the C and C++ runtimes) count twice in "
                          "RSS. *PSS*: Pss of `smaps_rollup`, each shared page divided among the processes "
                          "that map it, so the two together count it once. Each figure is the median over %1 "
                          "starts of its server, the floor and the daemons taking turns: a start's libraries "
                          "land at random addresses, and the kernel maps the cached pages around each page "
                          "touched in windows aligned to those addresses, which moves one start's RSS and PSS "
                          "by some hundred KiB. Idle: after all the work, nothing calling.\n\n")
               .arg(m.rounds)
           + table.render() + beforeTable
           + QStringLiteral("\nRSS (KiB) of the daemon + its helper by dialogues done: %1.\n\n"
                            "Resident memory by mapping, largest differences first:\n\n")
                 .arg(series.join(QStringLiteral(", ")))
           + mappingsTable(m) + QLatin1Char('\n');
}

// Consecutive repeats folded: "SKF_EnumDev ×2".
QString callSequence(const QStringList &calls)
{
    // Folds only equal neighbours: {A, A, B, A} gives "A ×2, B, A", and an empty list gives
    // "none".
    QStringList folded;
    for (int i = 0; i < calls.size();) {
        int j = i;
        while (j < calls.size() && calls[j] == calls[i])
            ++j;
        folded << (j - i > 1 ? QStringLiteral("%1 ×%2").arg(calls[i]).arg(j - i) : calls[i]);
        i = j;
    }
    return folded.isEmpty() ? QStringLiteral("none") : folded.join(QStringLiteral(", "));
}

QString replaySection(const Results &results)
{
    Table table({QStringLiteral("Operation"), QStringLiteral("token calls"), QStringLiteral("in order")},
                QStringLiteral("lrl"));
    // Each operation pairs its name with its token calls in order. The count column includes
    // repeats, so "A ×2" counts 2.
    for (const auto &operation : results.tokenCalls)
        table.add({operation.first, QString::number(operation.second.size()), callSequence(operation.second)});
    // Any mismatches are listed one per bullet and the token columns are flagged as off; with
    // none, the replay is declared exact.
    const QString verdict =
        results.replayMismatches.isEmpty()
            ? QStringLiteral("The bench's replay made exactly these calls, in this order, for every operation "
                             "(both compared in the token library's journal), so the *token* columns price "
                             "the daemon's own token calls.\n\n")
            : QStringLiteral("**The bench's replay differs from the daemon's calls**, so the *token* columns "
                             "above are off:\n\n- ")
                  + results.replayMismatches.join(QStringLiteral("\n- ")) + QStringLiteral("\n\n");
    return QStringLiteral("## Token calls per operation\n\n"
                          "As the daemon made them, from the token library's journal:\n\n")
           + table.render() + QLatin1Char('\n') + verdict;
}

QString plugToRowSection(const Results &results, QList<Target> &targets)
{
    const PlugToRowResult &p = results.plugToRow;
    // No plug rounds: the section is left out and neither plug target is added, the late-listing
    // one included.
    if (p.plugToRow.empty())
        return QString();
    // The bound is a sum of three medians. For example, 3 + 4 + 1 ms = 8 ms against a 12 ms
    // plug-to-row median gives 1.50×, met under 2.0.
    const double steps = p.tokenCount.median() + p.markerChild.median() + p.rowUpdate.median();
    const double ratio = p.plugToRow.median() / steps;
    Table table({QString(), QStringLiteral("median ms"), QStringLiteral("p99 ms")}, QStringLiteral("lrr"));
    auto add = [&](const QString &what, const Samples &samples) {
        table.add({what, ms(samples.median()), ms(samples.p99())});
    };
    add(QStringLiteral("plug to row: udev message sent → row committed"), p.plugToRow);
    add(QStringLiteral("step: one token count (`SKF_EnumDev`)"), p.tokenCount);
    add(QStringLiteral("step: one presence-marker child (`/bin/bash -c touch`)"), p.markerChild);
    add(QStringLiteral("step: one row update (0 → 1)"), p.rowUpdate);
    table.add({QStringLiteral("sum of the steps' medians"), ms(steps), QStringLiteral("–")});
    // arg(double) prints 2000 / 1000.0 as "2", without decimals.
    const QString late = QStringLiteral("token listed %1 s after its plug").arg(kListingDelayMs / 1000.0);
    // Empty when every round saw the row. Otherwise it is a clause starting with a comma, whose
    // total is the rounds seen plus the rounds missed.
    const QString never = p.listedNeverSeen == 0 ? QString()
                                                 : QStringLiteral(", the row never said 1 in %1 of %2 rounds")
                                                       .arg(p.listedNeverSeen)
                                                       .arg(p.listedNeverSeen + int(p.listedToRow.size()));
    // The late token's row appears only when at least one round saw it.
    if (!p.listedToRow.empty())
        add(QStringLiteral("%1: plug to row minus the %2 s (listing → row committed)")
                .arg(late)
                .arg(kListingDelayMs / 1000.0),
            p.listedToRow);
    const bool met = ratio <= kPlugLimit;
    targets.append(
        {QStringLiteral("Plug to row ≤ %1 × the sum of its steps").arg(number(kPlugLimit, 1)), times(ratio), met});
    // The slowest round; the target below reads it only when there are samples.
    const double slowest = p.listedToRow.quantile(1.0);
    targets.append(
        {QStringLiteral("Plug to row of a %1, minus the %2 s, ≤ %3 s in every round")
             .arg(late)
             .arg(kListingDelayMs / 1000.0)
             .arg(kListedLimitMs / 1000),
         p.listedToRow.empty()
             ? QStringLiteral("never seen") + never
             : QStringLiteral("slowest %1 ms (median %2 ms)%3").arg(ms(slowest), ms(p.listedToRow.median()), never),
         !p.listedToRow.empty() && p.listedNeverSeen == 0 && slowest <= kListedLimitMs * 1000});
    // The chain fills %1 with the round count, %2 and %3 with the ratio and the limit, %4 and %5
    // with the delay in s and in ms, %6 with the limit in s, and %7 with the missed-rounds clause,
    // which thus sits just before the period.
    return QStringLiteral("## Plug to row\n\n"
                          "%1 rounds: the token plugged in without a message, then its udev message sent "
                          "by the bench on the sandbox's udev group, timed until SQLite removes the "
                          "rollback journal of the daemon's row update (the row is then read back: 1). "
                          "The steps that look needs at the least are timed in the same rounds: the "
                          "marker child and the row update the way the daemon makes them, the token count "
                          "in the bench's own process on the same library (the daemon's goes through its "
                          "helper, whose round trip is the daemon's own). Plug to row / the sum: %2 "
                          "(target ≤ %3). Taking turns with it in the same rounds, a token that the library "
                          "lists only %4 s after its plug (`skfsim plug --delay %5`, the udev message sent "
                          "at once), which the daemon's looks once a second after the message must find: "
                          "timed from its listing (the library's, in whole ms) to the row's commit, target "
                          "≤ %6 s in every round%7.\n\n")
               .arg(p.plugToRow.size())
               .arg(times(ratio), times(kPlugLimit))
               .arg(kListingDelayMs / 1000.0)
               .arg(kListingDelayMs)
               .arg(kListedLimitMs / 1000)
               .arg(never)
           + table.render() + QLatin1Char('\n');
}

// Lists the targets in the order the sections appended them, which is why it is rendered last.
QString targetsSection(const QList<Target> &targets)
{
    Table table({QStringLiteral("Target"), QStringLiteral("Measured"), QStringLiteral("Result")},
                QStringLiteral("lll"));
    for (const Target &target : targets)
        table.add({target.name, target.measured, verdict(target.met)});
    return QStringLiteral("## Targets\n\n") + table.render();
}

void writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    // An existing file is truncated, and a failure to open or to write ends the run through die.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        die(QStringLiteral("cannot write %1").arg(path));
    if (file.write(text.toUtf8()) < 0)
        die(QStringLiteral("cannot write %1").arg(path));
}

// Sorted samples with their cumulative fraction, one per line.
QString distribution(const Samples &samples)
{
    QString text;
    // Values come sorted ascending, each with (i + 1) / n, so the last is 1.000000; three samples
    // give 0.333333, 0.666667 and 1.000000. Values stay in µs with two decimals.
    const std::vector<double> &values = samples.sorted();
    for (size_t i = 0; i < values.size(); ++i)
        text += QStringLiteral("%1 %2\n").arg(values[i], 0, 'f', 2).arg(double(i + 1) / values.size(), 0, 'f', 6);
    return text;
}

} // namespace

// check-library's own time: under a second on the simulated token.
QString checkLibrarySection(const Results &results, QList<Target> &targets)
{
    // Defined outside the anonymous namespace, so it can be called from other files; both
    // renderers below use it.
    const CheckLibraryResult &c = results.checkLibrary;
    // Without rounds the section is empty and no target is added.
    if (c.cpu.empty())
        return QString();
    Table table({QString(), QStringLiteral("median ms"), QStringLiteral("p99 ms")}, QStringLiteral("lrr"));
    table.add({QStringLiteral("`ukeyctl check-library`: CPU (ukeyctl, its child, the helper)"), ms(c.cpu.median()),
               ms(c.cpu.p99())});
    table.add({QStringLiteral("`ukeyctl check-library`: wall"), ms(c.wall.median()), ms(c.wall.p99())});
    // The slowest CPU round, held against 1e6 µs, strictly under one second.
    const double slowest = c.cpu.quantile(1.0);
    targets.append({QStringLiteral("check-library's own time on the simulated token < 1 s in every round"),
                    QStringLiteral("slowest %1 ms CPU (median %2 ms)").arg(ms(slowest), ms(c.cpu.median())),
                    slowest < 1e6});
    return QStringLiteral("## check-library\n\n"
                          "%1 rounds of `ukeyctl check-library --yes --json` on a token holding no "
                          "application: every call the driver makes, its scratch application created and "
                          "deleted. Its own time is the CPU time of ukeyctl and every process it started "
                          "and reaped (its child and the library's helper), from `wait4`; the wall time "
                          "includes the simulated token's file writes.\n\n")
               .arg(c.cpu.size())
           + table.render() + QStringLiteral("\n");
}

// A shorter report for a run that measured only check-library: the header, that section and its
// target summary, with no before sentence.
QString renderCheckLibraryOnly(const Results &results)
{
    QList<Target> targets;
    QString text = headerSection(results.info);
    text += checkLibrarySection(results, targets);
    text += targetsSection(targets);
    return text;
}

// The sections run in a fixed order because each appends its targets to the shared list, and
// targetsSection must come last to see them all. dialoguesSection and replaySection add none.
QString renderReport(const Results &results)
{
    QList<Target> targets;
    QString text = headerSection(results.info) + beforeSentence(results.before);
    text += startupSection(results, targets);
    text += callsSection(results, targets);
    text += dialoguesSection(results);
    text += verifyByApplicationsSection(results, targets);
    text += replaySection(results);
    text += memorySection(results, targets);
    text += plugToRowSection(results, targets);
    text += checkLibrarySection(results, targets);
    text += targetsSection(targets);
    return text;
}

// One latency file for the floor and one per method, named after the method. Then one line per
// application count: the count, then the median, p99 and token median in ms with three decimals,
// then own instructions in thousands with one decimal.
void writePlotData(const Results &results, const QString &dir)
{
    writeFile(dir + QStringLiteral("/latency-ping.dat"), distribution(results.floorCall.latency));
    for (const CallResult &call : results.calls)
        writeFile(dir + QStringLiteral("/latency-%1.dat").arg(call.method), distribution(call.latency));
    QString rows;
    for (const VerifyByApplications &row : results.verifyByApplications)
        rows += QStringLiteral("%1 %2 %3 %4 %5\n")
                    .arg(row.applications)
                    .arg(row.latency.median() / 1000, 0, 'f', 3)
                    .arg(row.latency.p99() / 1000, 0, 'f', 3)
                    .arg(row.token.median() / 1000, 0, 'f', 3)
                    .arg(row.instructions.ownPerCall() / 1000, 0, 'f', 1);
    // Written even when there are no rows, as an empty file.
    writeFile(dir + QStringLiteral("/verify-by-apps.dat"), rows);
}

} // namespace bench
