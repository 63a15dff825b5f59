// Everything one run measured, rendered as the table (Markdown) and written
// as the data of the latency plot.
#pragma once

#include "check_library_time.h"
#include "plug_to_row.h"

#include "callgrind.h"
#include "stats.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace bench {

struct RunInfo {
    QString date;
    QString machine;               // kernel and CPU model
    QString cpu;                   // the CPU everything was pinned to
    QString source;                // the revision the servers were built from
    QString loadBefore, loadAfter; // the machine's load averages (1, 5, 15 min)
    int startupRounds = 0;
    int callsPerMethod = 0;
    int callRounds = 0;
    int dialogues = 0; // dialogues before the second RSS reading
    int verifiesPerCount = 0;
    int callgrindCalls = 0;
    int callgrindDialogues = 0;
    int idleSeconds = 0;
};

// One server of the start-up comparison. The variants build up from the
// floor to the daemon's work: floor, + the two shell children, + the database
// update, + the token library, then the daemon itself.
struct StartupVariant {
    QString name;
    Samples time;               // µs from the start of the process to its name
    Samples added;              // µs, per round: this server's time minus the one before
    Samples cpu;                // µs of CPU, the server and its children, start to end,
                                // the daemon's token library helper included
    Samples cpuAdded;           // µs of CPU, per round: minus the one before
    Samples helperCpu;          // µs of CPU, of that, the helper's
    long residentKiB = 0;       // after start-up, the server alone
    long privateDirtyKiB = 0;   // of that, heap, stacks and relocated data
    long helperResidentKiB = 0; // the same of its helper
    long helperPrivateDirtyKiB = 0;
};

struct CallResult {
    QString method;
    Samples latency; // µs
    Samples token;   // µs, the replay of its token calls
    InstructionCounts instructions;
    // The floor's trivial method of the same name and signature.
    Samples sameSignatureLatency;
    InstructionCounts sameSignatureInstructions;
};

struct DialogueResult {
    QString name;
    Samples latency; // µs
    Samples token;   // µs
    int busCalls = 0;
};

struct VerifyByApplications {
    int applications = 0;
    Samples latency;                // µs
    Samples token;                  // µs
    InstructionCounts instructions; // one whole verify dialogue
};

struct MemoryReading {
    long residentKiB = 0;
    long proportionalKiB = 0; // Pss
    long privateDirtyKiB = 0;
    QMap<QString, long> mappings; // resident KiB by mapping
};

struct ResidentByDialogues {
    int dialogues = 0;
    long daemonKiB = 0;
    long helperKiB = 0;
};

// Each figure the median over `rounds` starts of its server.
struct MemoryResult {
    int rounds = 0;
    MemoryReading floorStart, floorAfter;
    MemoryReading daemonStart, daemonAfter; // the daemon alone
    MemoryReading helperStart, helperAfter; // its token library helper
    QList<ResidentByDialogues> daemonByDialogues;
};

// The daemon as it was before its token library moved into a helper
// process: started beside it in the same run, or read from its table.
struct BeforeChange {
    QString origin;              // where the figures come from; empty: none
    double startupCpuMicros = 0; // median CPU time of a start-up
    MemoryReading start, after;  // after start-up, after as many dialogues
    // Started in the same run only:
    StartupVariant startup;
    Samples startupCpuAdded;  // µs per round: the daemon's CPU minus this one's
    Samples startupTimeAdded; // the same in wall time
    bool known() const { return !origin.isEmpty(); }
    bool sameRounds() const { return !startupCpuAdded.empty(); }
};

struct IdleResult {
    long floor = 0;
    long daemon = 0;
    long helper = 0;
};

struct Results {
    RunInfo info;
    QList<StartupVariant> startup;
    Samples startupRatio;    // per round: daemon / (floor + the two shell children)
    Samples startupCpuRatio; // the same in CPU time
    CallResult floorCall;
    QList<CallResult> calls;
    QList<DialogueResult> dialogues;
    InstructionCounts verifyInstructions; // one whole verify dialogue
    QList<VerifyByApplications> verifyByApplications;
    MemoryResult memory;
    BeforeChange before;
    IdleResult idle;
    PlugToRowResult plugToRow;
    CheckLibraryResult checkLibrary;
    QStringList replayMismatches;                  // empty: the replay makes the driver's token calls
    QList<QPair<QString, QStringList>> tokenCalls; // per operation, as the daemon made them
};

QString renderReport(const Results &results);
// The check-library section alone (bench-client --only check-library).
QString renderCheckLibraryOnly(const Results &results);
// latency-<method>.dat (µs and cumulative fraction) and verify-by-apps.dat.
void writePlotData(const Results &results, const QString &dir);

} // namespace bench
