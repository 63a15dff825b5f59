// bench-client: measures the driver daemon against the floor on the private
// system bus of scripts/sandbox, prints the table and writes it, with the
// data of the latency plot, to the output directory.
//
//   bench-client --out DIR [--cpu N] [--source TEXT] [--quick]
//                [--before-daemon PROGRAM | --before TABLE]
//
// --before-daemon: the daemon as built before its token library moved into a
// helper process, started in the same rounds for the targets that compare
// with it; --before TABLE: the same figures read from that daemon's table.
//
// Runs inside scripts/sandbox only (it rewrites the token, the data directory,
// the presence marker and the framework's database), pinned with taskset by
// scripts/bench together with the bus; the servers it starts inherit the pin.
#include "before_change.h"
#include "callgrind.h"
#include "common.h"
#include "dialogues.h"
#include "driver_client.h"
#include "journal.h"
#include "memory_readings.h"
#include "check_library_time.h"
#include "plug_to_row.h"
#include "process_stats.h"
#include "report.h"
#include "server.h"
#include "token_fixture.h"
#include "token_replay.h"

#include "skf/helper_identity.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QThread>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace bench;

namespace {

const char kUsage[] = "usage: bench-client --out DIR [--cpu N] [--source TEXT] [--quick]\n"
                      "                    [--before-daemon PROGRAM | --before TABLE] [--only check-library]\n";
constexpr int kExitUsage = 2;
constexpr int kMaxApplications = 8; // a token holds no more
constexpr int kDaemonVariant = 4;   // the daemon's place among the start-up servers

struct Config {
    QString outDir;
    QString logDir;
    QString cpu = QStringLiteral("(not pinned)");
    QString source = QStringLiteral("unknown"); // the revision the servers were built from
    QString beforeDaemon;                       // the daemon before its helper, to start beside it
    QString beforeTable;                        // or that daemon's figures, from its table
    int startupRounds = 31;
    int warmUpCalls = 200;
    int callsPerMethod = 3000; // in callRounds blocks, floor and daemon taking turns
    int callRounds = 6;
    int cycles = 500;           // each an enrol and a verify: 1,000 dialogues
    int verifiesPerCount = 200; // in verifyRounds blocks per application count
    int verifyRounds = 10;
    int tokenReplays = 2000;
    int dialogueReplays = 300;
    int callgrindCalls = 300;
    int callgrindDialogues = 50;
    int idleSeconds = 10;
    int memoryRounds = 5; // starts of each server whose memory is read
    int plugRounds = 21;
    int checkLibraryRounds = 11;
    bool onlyCheckLibrary = false; // --only check-library: that row alone

    // A short run that still goes through every step.
    void shorten()
    {
        startupRounds = 5;
        callsPerMethod = 300;
        callRounds = 2;
        cycles = 50;
        verifiesPerCount = 20;
        verifyRounds = 2;
        tokenReplays = 200;
        dialogueReplays = 30;
        callgrindCalls = 30;
        callgrindDialogues = 5;
        idleSeconds = 2;
        memoryRounds = 3;
        plugRounds = 5;
        checkLibraryRounds = 3;
    }
};

bool parseArguments(const QStringList &args, Config &config)
{
    for (int i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--quick"))
            config.shorten();
        else if (args[i] == QLatin1String("--out") && hasValue)
            config.outDir = args[++i];
        else if (args[i] == QLatin1String("--cpu") && hasValue)
            config.cpu = args[++i];
        else if (args[i] == QLatin1String("--source") && hasValue)
            config.source = args[++i];
        else if (args[i] == QLatin1String("--before-daemon") && hasValue)
            config.beforeDaemon = args[++i];
        else if (args[i] == QLatin1String("--before") && hasValue)
            config.beforeTable = args[++i];
        else if (args[i] == QLatin1String("--only") && hasValue && args[i + 1] == QLatin1String("check-library"))
            config.onlyCheckLibrary = (++i, true);
        else
            return false;
    }
    return !config.outDir.isEmpty() && (config.beforeDaemon.isEmpty() || config.beforeTable.isEmpty());
}

void progress(const QString &step)
{
    fprintf(stderr, "bench: %s\n", qPrintable(step));
}

struct MethodCall {
    QString method;
    QVariantList args;
};

const QString kSameSignatures = QStringLiteral("--same-signatures");

const QList<MethodCall> kMeasuredCalls = {
    {QStringLiteral("getDeviceCount"), {}},
    {QStringLiteral("listfingers"), {kUser}},
    {QStringLiteral("getDeviceName"), {}},
};

Samples timeCalls(int warmUp, int count, const std::function<void()> &call)
{
    for (int i = 0; i < warmUp; ++i)
        call();
    Samples samples;
    for (int i = 0; i < count; ++i) {
        Stopwatch clock;
        call();
        samples.add(clock.micros());
    }
    return samples;
}

void append(Samples &to, const Samples &from)
{
    for (double value : from.sorted())
        to.add(value);
}

// The same for the token replay, which must be accepted every time.
Samples timeReplays(const QString &what, int count, const std::function<bool()> &replay)
{
    return timeCalls(count / 10, count, [&] {
        if (!replay())
            die(QStringLiteral("the token refused the replay of %1").arg(what));
    });
}

// Wake-ups of each process over the same idle seconds.
QList<long> idleWakeUps(const QList<qint64> &pids, int seconds)
{
    QList<long> before;
    for (qint64 pid : pids)
        before << contextSwitches(pid);
    QThread::sleep(seconds);
    QList<long> wakeUps;
    for (int i = 0; i < pids.size(); ++i)
        wakeUps << contextSwitches(pids[i]) - before[i];
    return wakeUps;
}

// Lets a server that just took its name finish registering before its
// memory is read.
void settle()
{
    QThread::msleep(200);
}

// The 1, 5 and 15 minute load averages.
QString loadAverages()
{
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (!loadavg.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> fields = loadavg.readAll().split(' ');
    return QString::fromLatin1(fields.mid(0, 3).join(' '));
}

QString machineDescription()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    QString model = QStringLiteral("unknown CPU");
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name")) {
                model = QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
    }
    return QStringLiteral("Linux %1, %2, %3 CPUs")
        .arg(QSysInfo::kernelVersion(), model)
        .arg(QThread::idealThreadCount());
}

// The start-up variants, from the floor up to the daemon's work and then the
// daemon: each adds one piece of the daemon's start-up to the one before.
QList<QPair<QString, ServerCommand>> startupServers()
{
    const QStringList children = {QStringLiteral("--shell-children"), kPresenceMarker};
    const QStringList database = {QStringLiteral("--database"), kFrameworkDatabase};
    const QStringList library = {QStringLiteral("--token-library"), kTokenLibrary};
    return {
        {QStringLiteral("floor"), {QStringLiteral("startup-floor"), kFloorProgram, {}, {}}},
        {QStringLiteral("floor + the two `/bin/bash` children"),
         {QStringLiteral("startup-floor-children"), kFloorProgram, children, {}}},
        {QStringLiteral("… + the database update (Qt SQL linked)"),
         {QStringLiteral("startup-floor-database"), kFloorSqlProgram, children + database, {}}},
        {QStringLiteral("… + the token library and its token count"),
         {QStringLiteral("startup-floor-library"), kFloorSqlProgram, children + database + library, {}}},
        {QStringLiteral("daemon"), {QStringLiteral("startup-daemon"), kDaemonProgram, {}, {}}},
    };
}

StartupVariant namedVariant(const QString &name)
{
    StartupVariant variant;
    variant.name = name;
    return variant;
}

// The daemon as built before its helper, started in the same rounds.
ServerCommand beforeDaemonCommand(const Config &config)
{
    return {QStringLiteral("startup-daemon-before"), config.beforeDaemon, {}, {}};
}

// One start of a server, stopped as soon as it has its name: its time to the
// name and its CPU time, its helper's included (the daemon must have one).
void timeOneStart(const QDBusConnection &bus, const Config &config, const ServerCommand &command,
                  StartupVariant &variant, QList<double> &times, QList<double> &cpu)
{
    prepareStart();
    Server process(bus, config.logDir);
    times << process.start(command);
    if (command.program == kDaemonProgram)
        process.requireHelper();
    process.stop();
    cpu << process.cpuMicros();
    variant.helperCpu.add(process.helperCpuMicros());
}

// Memory of one more start, the helper's apart.
void readStartupMemory(const QDBusConnection &bus, const Config &config, const ServerCommand &command,
                       StartupVariant &variant)
{
    prepareStart();
    Server process(bus, config.logDir);
    process.start(command);
    settle();
    variant.residentKiB = residentKiB(process.pid());
    variant.privateDirtyKiB = privateDirtyKiB(process.pid());
    if (command.program != kDaemonProgram)
        return;
    const qint64 helper = process.requireHelper();
    variant.helperResidentKiB = residentKiB(helper);
    variant.helperPrivateDirtyKiB = privateDirtyKiB(helper);
}

void measureStartup(const QDBusConnection &bus, const Config &config, Results &results)
{
    const QList<QPair<QString, ServerCommand>> servers = startupServers();
    const bool withBefore = !config.beforeDaemon.isEmpty();
    progress(QStringLiteral("start-up, %1 rounds of %2 servers")
                 .arg(config.startupRounds)
                 .arg(servers.size() + (withBefore ? 1 : 0)));
    makeBlankToken();
    QList<StartupVariant> &variants = results.startup;
    variants.clear();
    for (const auto &server : servers)
        variants.append(namedVariant(server.first));
    StartupVariant before = namedVariant(QStringLiteral("daemon before its helper"));
    // Round 0 fills the page cache and is not counted. Each round's servers
    // are compared with each other, so a slow moment of the machine weighs
    // on one round rather than on one server.
    for (int round = 0; round <= config.startupRounds; ++round) {
        QList<double> times, cpu;
        for (int i = 0; i < servers.size(); ++i)
            timeOneStart(bus, config, servers[i].second, variants[i], times, cpu);
        if (withBefore)
            timeOneStart(bus, config, beforeDaemonCommand(config), before, times, cpu);
        if (round == 0)
            continue;
        for (int i = 0; i < servers.size(); ++i) {
            variants[i].time.add(times[i]);
            variants[i].added.add(i == 0 ? times[i] : times[i] - times[i - 1]);
            variants[i].cpu.add(cpu[i]);
            variants[i].cpuAdded.add(i == 0 ? cpu[i] : cpu[i] - cpu[i - 1]);
        }
        results.startupRatio.add(times[kDaemonVariant] / times[1]);
        results.startupCpuRatio.add(cpu[kDaemonVariant] / cpu[1]);
        if (withBefore) {
            before.time.add(times.last());
            before.cpu.add(cpu.last());
            results.before.startupTimeAdded.add(times[kDaemonVariant] - times.last());
            results.before.startupCpuAdded.add(cpu[kDaemonVariant] - cpu.last());
        }
    }
    for (int i = 0; i < servers.size(); ++i)
        readStartupMemory(bus, config, servers[i].second, variants[i]);
    if (withBefore) {
        readStartupMemory(bus, config, beforeDaemonCommand(config), before);
        results.before.startupCpuMicros = before.cpu.median();
        results.before.startup = before;
    }
}

// Starts a server, lets `work` use it, stops it.
void withServer(const QDBusConnection &bus, const Config &config, const ServerCommand &command,
                const std::function<void()> &work)
{
    Server server(bus, config.logDir);
    server.start(command);
    work();
}

// A block of each measured method, called through `call`, added to `samples`.
void timeMethods(int warmUp, int block, QList<CallResult> &results, Samples CallResult::*samples,
                 const std::function<void(const MethodCall &)> &call)
{
    for (int i = 0; i < kMeasuredCalls.size(); ++i) {
        const MethodCall &method = kMeasuredCalls[i];
        append(results[i].*samples, timeCalls(warmUp, block, [&] { call(method); }));
    }
}

void timeTokenReplays(TokenReplay &replay, int block, QList<CallResult> &calls)
{
    for (CallResult &call : calls) {
        if (call.method == QLatin1String("getDeviceCount"))
            append(call.token, timeReplays(call.method, block, [&] { return replay.getDeviceCount(); }));
        else if (call.method == QLatin1String("getDeviceName"))
            append(call.token, timeReplays(call.method, block, [&] { return replay.getDeviceName(); }));
        else
            call.token.add(0); // no token call
    }
}

// Round trips in blocks: the floor's trivial call, the floor's methods of the
// same signatures, the daemon's methods, the bench's replay of their token
// calls; round after round, so that the machine's slow and quick moments
// fall on all of them alike.
void measureCallLatencies(const QDBusConnection &bus, DriverClient &client, TokenReplay &replay, const Config &config,
                          Results &results)
{
    progress(QStringLiteral("round trips, %1 rounds of floor and daemon").arg(config.callRounds));
    makeTokenWithUser(0); // listfingers asks for an enrolled user
    results.floorCall.method = QStringLiteral("ping");
    results.calls.clear();
    for (const MethodCall &call : kMeasuredCalls)
        results.calls.append({call.method, {}, {}, {}, {}, {}});
    const int block = qMax(1, config.callsPerMethod / config.callRounds);
    const int warmUp = config.warmUpCalls / 2;
    const ServerCommand floor{QStringLiteral("calls-floor"), kFloorProgram, {}, {}};
    const ServerCommand sameSignatures{QStringLiteral("calls-floor-signatures"), kFloorProgram, {kSameSignatures}, {}};
    const ServerCommand daemon{QStringLiteral("calls-daemon"), kDaemonProgram, {}, {}};
    for (int round = 0; round < config.callRounds; ++round) {
        withServer(bus, config, floor, [&] {
            append(results.floorCall.latency,
                   timeCalls(warmUp, block, [&] { client.callFloor(QStringLiteral("ping")); }));
        });
        withServer(bus, config, sameSignatures, [&] {
            timeMethods(warmUp, block, results.calls, &CallResult::sameSignatureLatency,
                        [&](const MethodCall &call) { client.callFloor(call.method, call.args); });
        });
        withServer(bus, config, daemon, [&] {
            timeMethods(warmUp, block, results.calls, &CallResult::latency,
                        [&](const MethodCall &call) { client.call(call.method, call.args); });
        });
        timeTokenReplays(replay, block, results.calls);
    }
}

void callFloor(DriverClient &client, const Config &config)
{
    for (int i = 0; i < config.warmUpCalls + config.callsPerMethod; ++i)
        client.callFloor(QStringLiteral("ping"));
}

// The floor's wake-ups while idle, after as many calls as a method's block.
void measureFloorIdle(const QDBusConnection &bus, DriverClient &client, const Config &config, Results &results)
{
    progress(QStringLiteral("floor: %1 s idle").arg(config.idleSeconds));
    Server floor(bus, config.logDir);
    floor.start({QStringLiteral("floor"), kFloorProgram, {}, {}});
    callFloor(client, config);
    results.idle.floor = idleWakeUps({floor.pid()}, config.idleSeconds).value(0);
}

// Enrolments, verifications and deletions, untimed.
void runDialogues(DriverClient &client, const Config &config)
{
    for (int i = 0; i < config.cycles; ++i) {
        enrollDialogue(client, kUser, kPassword);
        verifyDialogue(client, kUser, kPassword);
        deleteEnrolment(client, kUser);
    }
}

// One server's readings over its starts; its helper's apart.
struct ServerMemory {
    QList<MemoryReading> start, after, helperStart, helperAfter;
};

// One start of the floor: after start-up and after as many calls as a
// method's block.
void readFloorMemory(const QDBusConnection &bus, DriverClient &client, const Config &config, ServerMemory &memory)
{
    Server floor(bus, config.logDir);
    floor.start({QStringLiteral("memory-floor"), kFloorProgram, {}, {}});
    settle();
    memory.start << readMemory(floor.pid());
    callFloor(client, config);
    memory.after << readMemory(floor.pid());
}

// One start of a daemon, now or before its helper: after start-up and after
// the dialogues, its helper's memory too where it has one.
void readDaemonMemory(const QDBusConnection &bus, DriverClient &client, const Config &config,
                      const ServerCommand &command, ServerMemory &memory)
{
    makeBlankToken();
    removeMarker(kUser);
    prepareStart();
    Server daemon(bus, config.logDir);
    daemon.start(command);
    const qint64 helper = command.program == kDaemonProgram ? daemon.requireHelper() : 0;
    settle();
    memory.start << readMemory(daemon.pid());
    if (helper != 0)
        memory.helperStart << readMemory(helper);
    runDialogues(client, config);
    if (helper != 0 && daemon.helperPid() != helper)
        die(QStringLiteral("the daemon's token library helper was replaced during the dialogues (see %1/%2.err)")
                .arg(config.logDir, command.label));
    memory.after << readMemory(daemon.pid());
    if (helper != 0)
        memory.helperAfter << readMemory(helper);
}

// Memory of the floor, of the daemon before its helper and of the daemon,
// started in turns; each figure is its median over the starts.
void measureMemory(const QDBusConnection &bus, DriverClient &client, const Config &config, Results &results)
{
    progress(QStringLiteral("memory: %1 starts of each server, %2 dialogues each")
                 .arg(config.memoryRounds)
                 .arg(2 * config.cycles));
    ServerMemory floor, before, daemon;
    for (int round = 0; round < config.memoryRounds; ++round) {
        readFloorMemory(bus, client, config, floor);
        if (!config.beforeDaemon.isEmpty())
            readDaemonMemory(bus, client, config, {QStringLiteral("memory-daemon-before"), config.beforeDaemon, {}, {}},
                             before);
        readDaemonMemory(bus, client, config, {QStringLiteral("memory-daemon"), kDaemonProgram, {}, {}}, daemon);
    }
    MemoryResult &memory = results.memory;
    memory.rounds = config.memoryRounds;
    memory.floorStart = medianReading(floor.start);
    memory.floorAfter = medianReading(floor.after);
    memory.daemonStart = medianReading(daemon.start);
    memory.daemonAfter = medianReading(daemon.after);
    memory.helperStart = medianReading(daemon.helperStart);
    memory.helperAfter = medianReading(daemon.helperAfter);
    if (!config.beforeDaemon.isEmpty()) {
        results.before.start = medianReading(before.start);
        results.before.after = medianReading(before.after);
    }
}

// One operation made both ways: by the daemon over the bus and by the
// bench's replay of its token calls.
struct ReplayedOperation {
    QString name;
    std::function<void()> viaDaemon;
    std::function<bool()> viaReplay;
};

// The token calls of each operation made by a daemon with the token journal on.
QList<QStringList> journalDaemonCalls(const QDBusConnection &bus, DriverClient &client, const Config &config,
                                      const QString &journalPath, const QList<ReplayedOperation> &operations)
{
    Server daemon(bus, config.logDir);
    // The library writes its journal from the helper, which may write only
    // where it is told to (besides the token's own state).
    const QString writable = QProcessEnvironment::systemEnvironment().value(kLibraryWritableVariable) + QLatin1Char(':')
                             + QFileInfo(journalPath).path();
    daemon.start({QStringLiteral("daemon-journal"),
                  kDaemonProgram,
                  {},
                  {{QStringLiteral("SKFSIM_LOG"), journalPath}, {kLibraryWritableVariable, writable}}});
    const qint64 helper = daemon.requireHelper(); // the token calls are its
    JournalReader journal(journalPath);
    journal.takeEntries(helper); // the daemon's start-up
    QList<QStringList> calls;
    for (const ReplayedOperation &operation : operations) {
        operation.viaDaemon();
        calls << journal.takeEntries(helper);
    }
    if (daemon.helperPid() != helper)
        die(QStringLiteral("the daemon's token library helper was replaced while its calls were journaled "
                           "(see %1/daemon-journal.err)")
                .arg(config.logDir));
    deleteEnrolment(client, kUser);
    return calls;
}

// Runs each operation through a daemon with the token journal on, then
// through the replay, and lists every operation whose token calls differ.
void checkReplay(const QDBusConnection &bus, DriverClient &client, TokenReplay &replay, const Config &config,
                 Results &results)
{
    progress(QStringLiteral("token replay checked against the daemon's calls in the token journal"));
    // The daemon's token calls are journaled by its helper, under the helper's
    // own user: the journal's directory is that user's.
    const QString directory = config.logDir + QStringLiteral("/token-journal");
    const QString path = directory + QStringLiteral("/calls.log");
    QDir(directory).removeRecursively();
    const skf::HelperIdentity helper = skf::helperIdentity();
    if (!QDir().mkpath(directory)
        || (helper.found && ::chown(QFile::encodeName(directory).constData(), helper.uid, helper.gid) != 0))
        die(QStringLiteral("cannot make %1 for the token library's journal").arg(directory));
    makeBlankToken();
    removeMarker(kUser);
    prepareStart();

    const QList<ReplayedOperation> operations = {
        {QStringLiteral("getDeviceCount"), [&] { client.call(QStringLiteral("getDeviceCount")); },
         [&] { return replay.getDeviceCount(); }},
        {QStringLiteral("getDeviceName"), [&] { client.call(QStringLiteral("getDeviceName")); },
         [&] { return replay.getDeviceName(); }},
        {QStringLiteral("listfingers"), [&] { client.call(QStringLiteral("listfingers"), {kUser}); },
         [] { return true; }},
        {QStringLiteral("enrol dialogue"), [&] { enrollDialogue(client, kUser, kPassword); },
         [&] { return replay.enrollDialogue(kUser, kPassword); }},
        {QStringLiteral("verify dialogue"), [&] { verifyDialogue(client, kUser, kPassword); },
         [&] { return replay.verifyDialogue(kUser, kPassword); }},
    };

    const QList<QStringList> daemonCalls = journalDaemonCalls(bus, client, config, path, operations);
    JournalReader journal(path);
    qputenv("SKFSIM_LOG", path.toLocal8Bit());
    for (int i = 0; i < operations.size(); ++i) {
        if (!operations[i].viaReplay())
            die(QStringLiteral("the token refused the replay of %1").arg(operations[i].name));
        const QStringList replayCalls = journal.takeEntries(QCoreApplication::applicationPid());
        results.tokenCalls.append({operations[i].name, daemonCalls[i]});
        if (replayCalls != daemonCalls[i])
            results.replayMismatches << QStringLiteral("%1: daemon %2; replay %3")
                                            .arg(operations[i].name, daemonCalls[i].join(QLatin1Char(' ')),
                                                 replayCalls.join(QLatin1Char(' ')));
    }
    qunsetenv("SKFSIM_LOG");
    if (!replay.deleteApplication(kUser))
        die(QStringLiteral("the replay could not delete the user's application"));
}

void measureDialogues(DriverClient &client, qint64 daemonPid, qint64 helperPid, const Config &config, Results &results)
{
    progress(QStringLiteral("daemon: %1 dialogues").arg(2 * config.cycles));
    DialogueResult enrol{QStringLiteral("enrol"), {}, {}, 4};
    DialogueResult verify{QStringLiteral("verify"), {}, {}, 4};
    const int readingEvery = qMax(1, config.cycles / 10);
    results.memory.daemonByDialogues = {{0, residentKiB(daemonPid), residentKiB(helperPid)}};
    for (int i = 0; i < config.cycles; ++i) {
        Stopwatch enrolClock;
        enrollDialogue(client, kUser, kPassword);
        enrol.latency.add(enrolClock.micros());
        Stopwatch verifyClock;
        verifyDialogue(client, kUser, kPassword);
        verify.latency.add(verifyClock.micros());
        deleteEnrolment(client, kUser);
        if ((i + 1) % readingEvery == 0)
            results.memory.daemonByDialogues.append({2 * (i + 1), residentKiB(daemonPid), residentKiB(helperPid)});
    }
    results.info.dialogues = 2 * config.cycles;
    results.dialogues = {enrol, verify};
}

// Blocks of verify dialogues, taking turns between 1 to 8 applications on the
// token (made afresh for each block), so that the machine's drift spreads
// over all of them. One token at a time, as on a machine with one token.
void measureVerifyByApplications(DriverClient &client, TokenReplay &replay, const Config &config, Results &results)
{
    progress(QStringLiteral("daemon: verify with 1 to %1 applications on the token").arg(kMaxApplications));
    QList<VerifyByApplications> &rows = results.verifyByApplications;
    rows.clear();
    for (int applications = 1; applications <= kMaxApplications; ++applications)
        rows.append({applications, {}, {}, {}});
    const int block = qMax(1, config.verifiesPerCount / config.verifyRounds);
    for (int round = 0; round < config.verifyRounds; ++round) {
        for (VerifyByApplications &row : rows) {
            makeTokenWithUser(row.applications - 1);
            append(row.latency, timeCalls(2, block, [&] { verifyDialogue(client, kUser, kPassword); }));
            append(row.token, timeReplays(QStringLiteral("verify"), block,
                                          [&] { return replay.verifyDialogue(kUser, kPassword); }));
        }
    }
}

void measureDaemon(const QDBusConnection &bus, DriverClient &client, TokenReplay &replay, const Config &config,
                   Results &results)
{
    makeBlankToken();
    removeMarker(kUser);
    prepareStart();
    Server daemon(bus, config.logDir);
    daemon.start({QStringLiteral("daemon"), kDaemonProgram, {}, {}});
    const qint64 helper = daemon.requireHelper();
    settle();
    measureDialogues(client, daemon.pid(), helper, config, results);
    measureVerifyByApplications(client, replay, config, results);
    if (daemon.helperPid() != helper)
        die(QStringLiteral("the daemon's token library helper was replaced during the dialogues (see %1/daemon.err)")
                .arg(config.logDir));

    progress(QStringLiteral("daemon and its helper: %1 s idle").arg(config.idleSeconds));
    const QList<long> wakeUps = idleWakeUps({daemon.pid(), helper}, config.idleSeconds);
    results.idle.daemon = wakeUps[0];
    results.idle.helper = wakeUps[1];
}

// The token's share of each dialogue, with no server running.
void measureDialogueTokenTimes(TokenReplay &replay, const Config &config, Results &results)
{
    progress(QStringLiteral("token replay of the dialogues"));
    makeBlankToken();
    for (DialogueResult &dialogue : results.dialogues) {
        if (dialogue.name == QLatin1String("enrol")) {
            for (int i = 0; i < config.dialogueReplays; ++i) {
                Stopwatch clock;
                if (!replay.enrollDialogue(kUser, kPassword))
                    die(QStringLiteral("the token refused the replay of an enrolment"));
                dialogue.token.add(clock.micros());
                if (!replay.deleteApplication(kUser))
                    die(QStringLiteral("the replay could not delete the user's application"));
            }
        } else {
            makeTokenWithUser(0);
            dialogue.token = timeReplays(dialogue.name, config.dialogueReplays,
                                         [&] { return replay.verifyDialogue(kUser, kPassword); });
        }
    }
}

void countInstructions(const QDBusConnection &bus, DriverClient &client, const Config &config, Results &results)
{
    progress(QStringLiteral("instructions under callgrind (slow start-ups)"));
    {
        CallgrindServer floor(bus, config.logDir);
        floor.start(QStringLiteral("floor"), kFloorProgram);
        results.floorCall.instructions =
            floor.measure(config.callgrindCalls, [&] { client.callFloor(QStringLiteral("ping")); });
        floor.stop();
    }
    {
        CallgrindServer floor(bus, config.logDir);
        floor.start(QStringLiteral("floor-signatures"), kFloorProgram, {kSameSignatures});
        for (int i = 0; i < results.calls.size(); ++i) {
            const MethodCall &call = kMeasuredCalls[i];
            results.calls[i].sameSignatureInstructions =
                floor.measure(config.callgrindCalls, [&] { client.callFloor(call.method, call.args); });
        }
        floor.stop();
    }
    makeTokenWithUser(0);
    prepareStart();
    CallgrindServer daemon(bus, config.logDir);
    daemon.start(QStringLiteral("daemon"), kDaemonProgram);
    daemon.requireHelper();
    for (int i = 0; i < results.calls.size(); ++i) {
        const MethodCall &call = kMeasuredCalls[i];
        results.calls[i].instructions =
            daemon.measure(config.callgrindCalls, [&] { client.call(call.method, call.args); });
    }
    results.verifyInstructions =
        daemon.measure(config.callgrindDialogues, [&] { verifyDialogue(client, kUser, kPassword); });
    for (VerifyByApplications &row : results.verifyByApplications) {
        makeTokenWithUser(row.applications - 1);
        row.instructions = daemon.measure(config.callgrindDialogues, [&] { verifyDialogue(client, kUser, kPassword); });
    }
    daemon.stop();
}

void writeText(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        die(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

int main(int argc, char *argv[])
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    Config config;
    if (!parseArguments(app.arguments(), config)) {
        fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (qEnvironmentVariableIsEmpty("SANDBOX"))
        die(QStringLiteral("runs only inside scripts/sandbox (use scripts/bench)"));
    config.logDir = config.outDir + QStringLiteral("/logs");
    if (!QDir().mkpath(config.logDir))
        die(QStringLiteral("cannot create %1").arg(config.logDir));

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        die(QStringLiteral("no system bus: %1").arg(bus.lastError().message()));
    DriverClient client(bus);
    TokenReplay replay(kTokenLibrary);

    Results results;
    results.info.date = QDateTime::currentDateTime().toString(Qt::ISODate);
    results.info.machine = machineDescription();
    results.info.cpu = config.cpu;
    results.info.source = config.source;
    results.info.loadBefore = loadAverages();
    results.info.startupRounds = config.startupRounds;
    results.info.callsPerMethod = config.callsPerMethod;
    results.info.callRounds = config.callRounds;
    results.info.verifiesPerCount = config.verifiesPerCount;
    results.info.callgrindCalls = config.callgrindCalls;
    results.info.callgrindDialogues = config.callgrindDialogues;
    results.info.idleSeconds = config.idleSeconds;

    if (!config.beforeTable.isEmpty())
        results.before = readBeforeTable(config.beforeTable);
    else if (!config.beforeDaemon.isEmpty())
        results.before.origin = QStringLiteral("`%1`, started in the same rounds").arg(config.beforeDaemon);

    if (config.onlyCheckLibrary) {
        progress(QStringLiteral("check-library, %1 rounds").arg(config.checkLibraryRounds));
        results.checkLibrary = measureCheckLibrary(config.checkLibraryRounds);
        results.info.loadAfter = loadAverages();
        const QString report = renderCheckLibraryOnly(results);
        fputs(report.toUtf8().constData(), stdout);
        writeText(config.outDir + QStringLiteral("/table.md"), report);
        return 0;
    }
    measureStartup(bus, config, results);
    checkReplay(bus, client, replay, config, results);
    measureCallLatencies(bus, client, replay, config, results);
    measureFloorIdle(bus, client, config, results);
    measureMemory(bus, client, config, results);
    measureDaemon(bus, client, replay, config, results);
    measureDialogueTokenTimes(replay, config, results);
    countInstructions(bus, client, config, results);
    progress(QStringLiteral("plug to row, %1 rounds").arg(config.plugRounds));
    results.plugToRow = measurePlugToRow(bus, replay, config.logDir, config.plugRounds);
    progress(QStringLiteral("check-library, %1 rounds").arg(config.checkLibraryRounds));
    results.checkLibrary = measureCheckLibrary(config.checkLibraryRounds);

    results.info.loadAfter = loadAverages();
    const QString report = renderReport(results);
    fputs(report.toUtf8().constData(), stdout);
    writeText(config.outDir + QStringLiteral("/table.md"), report);
    writePlotData(results, config.outDir);
    return 0;
}
