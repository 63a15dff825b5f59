/*
 * Diagnoses why the token driver's daemon may not serve logins by running a fixed list of checks,
 * from the service unit and bus policy through the token library and its process to the token, the
 * presence records, enrolments and prompt language. Each check returns a Finding: a verdict, a
 * detail and, for a problem, a one-sentence fix. All checks share one Survey: checkUnit fills in
 * the unit and the daemon, checkTokenLibrary the library path and its test-load, checkToken the
 * presence, and later checks read these, so kChecks must keep its order. runDoctor prints each
 * finding as text or gathers them as JSON.
 */
#include "doctor.h"

#include "elf_file.h"
#include "host_facts.h"
#include "library_process.h"
#include "texts.h"
#include "token_probe.h"

#include "host/paths.h"
#include "host/prompt_language.h"
#include "host/shell.h"
#include "host/user_ids.h"
#include "service/bus_names.h"
#include "skf/library_path.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <elf.h>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>


namespace ukeyctl
{
namespace
{

const QString kUnit = QLatin1String(bus::kUnitName);
// The restart command that most fixes end with, put in through %1 or withRestart.
const QString kRestart = QStringLiteral("systemctl restart ") + kUnit;
const QString kDatabase = QLatin1String(paths::kFrameworkDatabase);
const QString kDriverSymlink = QLatin1String(paths::kDriverSymlink);
const QString kMarker = QLatin1String(paths::kPresenceMarker);
const QString kDataDir = QLatin1String(paths::kDataDir);

// CannotTell is for a check that lacks what it needs to decide. runDoctor counts only Problem
// toward the failing exit.
enum class Verdict { Ok, Problem, CannotTell };

// Fix is empty for ok and cannot-tell findings. combined() skips empty details and fixes, so
// ok(QString()) adds nothing to a combined finding.
struct Finding {
    Verdict verdict;
    QString detail;
    QString fix;   // one sentence, for a problem only
};

Finding ok(const QString &detail)
{
    return {Verdict::Ok, detail, QString()};
}

Finding problem(const QString &detail, const QString &fix)
{
    return {Verdict::Problem, detail, fix};
}

Finding cannotTell(const QString &detail)
{
    return {Verdict::CannotTell, detail, QString()};
}

// How long the daemon's start may take before doctor calls it stalled: the
// start loads the token library, lists the tokens and records presence.
constexpr qint64 kStartTakesSeconds = 15;
// How long its stop may take before doctor calls it stuck: the daemon ends its
// library's process (a second at most) and leaves the bus.
constexpr qint64 kStopTakesSeconds = 5;
// How long doctor waits for each answer of a running daemon.
constexpr int kDaemonAnswersMs = 5000;
// How many of the unit's last journal lines a stalled start shows.
constexpr int kLastLines = 5;

// What the checks learn on the way, for the checks after them.
struct Survey {
    // Filled in by checkUnit. checkUnit also sets daemon before anything else, so daemon is known
    // even where systemd is not running.
    UnitState unit;
    DaemonOnBus daemon;
    QString libraryPath;
    // Stays default-constructed when checkTokenLibrary stops before the test-load, so later checks
    // see it as not loaded and not usable.
    ProbeResult probe;              // the test-load, once the file looks like one
    bool presenceKnown = false;     // whether the daemon would count a token
    // Meaningful only when presenceKnown is true. checkToken sets both, and the marker and
    // database checks compare against it.
    bool present = false;
    std::optional<UnitJournal> journal;   // this boot's, once a check read it
};

// The unit's journal in this boot, read once.
const UnitJournal &unitJournal(Survey &survey)
{
    // Read on first use and then kept, so the start, stop, helper-process and journal checks share
    // one read of the journal.
    if (!survey.journal)
        survey.journal = readUnitJournal(kUnit);
    return *survey.journal;
}

// When a journal line was written, in local time.
QString journalTime(qint64 realtimeUs)
{
    // Journal times are in microseconds, and QDateTime takes milliseconds, so the value is divided
    // by 1000, dropping the sub-millisecond part.
    return QDateTime::fromMSecsSinceEpoch(realtimeUs / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// "1 record", "2 records": one and many, each translated, many with %1.
QString counted(int count, const QString &one, const QString &many)
{
    // Zero takes the many form: counted(0, …, "%1 records") gives "0 records", and counted(3, …)
    // gives "3 records".
    return count == 1 ? one : many.arg(QString::number(count));
}

QString presenceText(bool present)
{
    return present ? DoctorText::tr("a token is plugged in") : DoctorText::tr("no token is plugged in");
}

// A fix that ends "then run %1.": the restart command put in.
QString withRestart(const QString &fix)
{
    // The fix text must carry exactly one %1, which receives kRestart.
    return fix.arg(kRestart);
}

// ------------------------------------------------------------ the checks

// The unit's last journal lines since its start, for a start or a stop that
// does not end.
QString lastJournalLines(Survey &survey)
{
    const JournalSince journal = journalSinceStart(unitJournal(survey));
    if (!journal.error.isEmpty())
        return journal.error;
    if (journal.lines.isEmpty())
        return DoctorText::tr("it has written nothing since it started");
    // Keeps only the last kLastLines lines: of 8 lines, the last five are joined with " | ".
    return DoctorText::tr("its last lines: %1")
        .arg(journal.lines.mid(journal.lines.size() - kLastLines).join(QStringLiteral(" | ")));
}

Finding checkUnitStarting(Survey &survey, const QString &state)
{
    // A negative count means the time in this state is unknown, which is worded as "starting"
    // without a duration.
    const qint64 seconds = survey.unit.secondsInState;
    if (seconds < 0)
        return cannotTell(
            DoctorText::tr("%1 is starting (%2); run ukeyctl doctor again in a moment").arg(kUnit, state));
    // Below 15 s the start may still be on its way, so doctor cannot tell. At 20 s it is a stall,
    // reported with the journal's last lines.
    if (seconds < kStartTakesSeconds)
        return cannotTell(DoctorText::tr("%1 is starting (%2, for %3 s); run ukeyctl doctor again in a moment")
                              .arg(kUnit, state, QString::number(seconds)));
    return problem(DoctorText::tr("%1 has been starting for %2 s (%3), longer than its start takes: it is "
                                  "stalled in its start-up; %4")
                       .arg(kUnit, QString::number(seconds), state, lastJournalLines(survey)),
                   DoctorText::tr("mend what stalls it (the token library and the framework's database below, "
                                  "journalctl -u %1 -b), then run %2.")
                       .arg(kUnit, kRestart));
}

// A stop that does not end keeps the daemon from starting again: the bus
// waits for it, and so do its callers.
Finding checkUnitStopping(Survey &survey, const QString &state)
{
    const qint64 seconds = survey.unit.secondsInState;
    if (seconds < 0)
        return cannotTell(
            DoctorText::tr("%1 is stopping (%2); run ukeyctl doctor again in a moment").arg(kUnit, state));
    // Below 5 s the stop may still finish by itself. Past that it is called stuck, and the fix is
    // to kill the unit and restart it.
    if (seconds < kStopTakesSeconds)
        return cannotTell(DoctorText::tr("%1 is stopping (%2, for %3 s); run ukeyctl doctor again in a moment")
                              .arg(kUnit, state, QString::number(seconds)));
    return problem(DoctorText::tr("%1 has been stopping for %2 s (%3), longer than its stop takes: it is stuck "
                                  "in its stop; %4")
                       .arg(kUnit, QString::number(seconds), state, lastJournalLines(survey)),
                   DoctorText::tr("end it with systemctl kill --signal=SIGKILL %1, then run %2.").arg(kUnit, kRestart));
}

// Masked: nothing starts the daemon, and the bus refuses its callers. Only an
// administrator masks it.
Finding checkUnitMasked()
{
    return problem(DoctorText::tr("%1 is masked: nothing starts it and the bus refuses its callers").arg(kUnit),
                   DoctorText::tr("an administrator masked it: run systemctl unmask %1, then %2.")
                       .arg(kUnit, kRestart));
}

// The order of the tests matters. Masked is checked before "not loaded", because a masked unit's
// load state is masked. Failed and auto-restart are checked before activating, so a unit in its
// restart loop is reported as failed rather than as starting.
Finding checkUnit(Survey &survey)
{
    survey.daemon = daemonOnBus();
    if (!systemdRunning())
        return cannotTell(DoctorText::tr("systemd is not running here; %1").arg(survey.daemon.description));
    survey.unit = readUnitState(kUnit);
    if (!survey.unit.error.isEmpty())
        return cannotTell(survey.unit.error);
    // For example "active/running", shown in the starting, stopping and running messages.
    const QString state = survey.unit.activeState + QLatin1Char('/') + survey.unit.subState;
    if (survey.unit.loadState == QLatin1String("masked"))
        return checkUnitMasked();
    if (survey.unit.loadState != QLatin1String("loaded"))
        return problem(DoctorText::tr("%1 is not installed (%2)").arg(kUnit, survey.unit.loadState),
                       DoctorText::tr("install the lirn-ukey-driver-vevovo package again, then run systemctl "
                                      "daemon-reload."));
    if (survey.unit.activeState == QLatin1String("failed") ||
        survey.unit.subState == QLatin1String("auto-restart"))
        return problem(DoctorText::tr("%1 failed (%2)").arg(kUnit, survey.unit.result),
                       DoctorText::tr("read why in journalctl -u %1 -b, mend that, then run %2.").arg(kUnit, kRestart));
    if (survey.unit.activeState == QLatin1String("activating"))
        return checkUnitStarting(survey, state);
    if (survey.unit.activeState == QLatin1String("deactivating"))
        return checkUnitStopping(survey, state);
    if (survey.unit.activeState == QLatin1String("active"))
        return ok(DoctorText::tr("%1 is running (%2, pid %3)").arg(kUnit, state, survey.unit.mainPid));
    // Any other active state, such as inactive, is fine: the bus starts the daemon at its first
    // call.
    return ok(DoctorText::tr("%1 is installed and %2; the bus starts it at the first call").arg(kUnit, state));
}

Finding checkBusPolicy(Survey &)
{
    // An empty file means no policy was found in any of the directories. A non-empty error means
    // one was found but is wrong.
    const BusPolicy policy = findBusPolicy();
    if (policy.file.isEmpty())
        return problem(DoctorText::tr("no bus policy for %1 in %2: the bus lets nobody own the driver's name")
                           .arg(QLatin1String(bus::kServiceName),
                                busPolicyDirectories().join(DoctorText::tr(" or ", "joins directories"))),
                       DoctorText::tr("install the lirn-ukey-driver-vevovo package again, which puts it in %1.")
                           .arg(busPolicyDirectories().first()));
    if (!policy.error.isEmpty())
        return problem(DoctorText::tr("%1 %2", "a file and what is wrong with it").arg(policy.file, policy.error),
                       DoctorText::tr("restore the file from the lirn-ukey-driver-vevovo package (apt install "
                                      "--reinstall lirn-ukey-driver-vevovo)."));
    return ok(DoctorText::tr("%1 lets root own and call %2").arg(policy.file, QLatin1String(bus::kServiceName)));
}

Finding libraryNotInstalled(const QString &what, const QString &arch)
{
    return problem(what, DoctorText::tr("install the vendor's token library for %1 as this file (it is not part "
                                        "of the package), then run %2.")
                             .arg(arch, kRestart));
}

// "64-bit x86-64".
QString describeElf(int elfClass, unsigned machine)
{
    return describeElfClass(elfClass) + QLatin1Char(' ') + describeElfMachine(machine);
}

QString stackNeed(const ElfFacts &elf)
{
    // A file whose headers could not be read is worded as one asking for an executable stack. Only
    // a readable file without the header gets the wording about the loader's default.
    return elf.gnuStackHeader || !elf.unreadable.isEmpty()
               ? DoctorText::tr("asks for an executable stack (PT_GNU_STACK RWX)")
               : DoctorText::tr("has no PT_GNU_STACK header, so the loader gives it an executable stack");
}

QString textRelocationsNeed()
{
    return DoctorText::tr("has text relocations (the loader must write to its code)");
}

// A file and what it needs: "LIBRARY asks for ...".
QString fileNeeds(const QString &file, const QString &need)
{
    return DoctorText::tr("%1 %2", "a file and what it needs").arg(file, need);
}

// What the unit's MemoryDenyWriteExecute=yes refuses to a file the library
// brings along: what names the file and its need, loaderSays the loader's
// words where it was tried.
Finding forbiddenByUnit(const QString &what, const QString &loaderSays = QString())
{
    const QString detail =
        loaderSays.isEmpty()
            ? DoctorText::tr("%1, which the unit forbids (MemoryDenyWriteExecute=yes): the daemon cannot load it")
                  .arg(what)
            : DoctorText::tr("%1, which the unit forbids (MemoryDenyWriteExecute=yes): the daemon cannot load it "
                             "(the loader says: %2)")
                  .arg(what, loaderSays);
    return problem(detail, DoctorText::tr("allow it with a drop-in (systemctl edit %1, add "
                                          "MemoryDenyWriteExecute=no under [Service]), then run %2.")
                               .arg(kUnit, kRestart));
}

// The loader's words are "FILE: reason", FILE the library or one of the
// libraries it needs.
Finding loadFailure(const QString &path, const QString &error)
{
    // Sorts the loader's message into three cases: an executable stack, relocations in code, or
    // anything else. Anything else is treated as a missing dependency, with ldd as the way to find
    // it.
    const bool stack = error.contains(QLatin1String("executable stack"));
    // "cannot make segment writable for relocation", "cannot restore segment prot after reloc"
    const bool relocations = error.contains(QLatin1String("reloc"));
    if (!stack && !relocations)
        return problem(DoctorText::tr("%1 cannot be loaded: %2").arg(path, error),
                       DoctorText::tr("install what the loader names as missing (ldd %1 lists what it needs), "
                                      "then run %2.")
                           .arg(path, kRestart));
    // The text before the first ": " names the file the loader complains about. For "X.so: …" that
    // is X.so, which dependencyPath resolves with respect to the library's path.
    const QString file = dependencyPath(path, error.section(QStringLiteral(": "), 0, 0));
    // Only the stack case reads that file's ELF headers. Relocations are worded the same for any
    // file.
    const QString need = stack ? stackNeed(readElfFacts(file)) : textRelocationsNeed();
    const QString what =
        file == path ? fileNeeds(path, need) : DoctorText::tr("%1 needs %2, which %3").arg(path, file, need);
    return forbiddenByUnit(what, error);
}

// The library loaded in the test child. Where the unit's memory protection
// cannot be had here (qemu-user refuses it), its ELF headers tell what they can.
Finding loadedAsUnitLoadsIt(const Survey &survey, const ElfFacts &elf, const QString &what)
{
    // Without MemoryDenyWriteExecute the unit allows an executable stack, so the library is fine
    // either way. Only the wording says whether it asked for one.
    if (!survey.unit.memoryDenyWriteExecute) {
        if (elf.executableStack)
            return ok(DoctorText::tr("%1; it %2, which the unit allows (MemoryDenyWriteExecute=no)")
                          .arg(what, stackNeed(elf)));
        return ok(DoctorText::tr("%1, loaded without capabilities as the unit loads it").arg(what));
    }
    // A non-empty protection is reported as the test load having run under the unit's memory
    // protection. With its load succeeding, the headers need not be consulted.
    if (!survey.probe.protection.isEmpty())
        return ok(DoctorText::tr("%1, loaded as the unit loads it (no writable executable memory, no capabilities)")
                      .arg(what));
    // Otherwise the ELF headers decide. An executable stack is reported first, text relocations
    // second, and a library with neither is ok, with the reason the protection could not be tried.
    if (elf.executableStack)
        return forbiddenByUnit(fileNeeds(survey.libraryPath, stackNeed(elf)));
    if (elf.textRelocations)
        return forbiddenByUnit(fileNeeds(survey.libraryPath, textRelocationsNeed()));
    return ok(DoctorText::tr("%1, no executable stack and no text relocations by its headers (the unit's memory "
                             "protection cannot be tried here: %2)")
                  .arg(what, survey.probe.setup));
}

// Each step runs only after the one before it passed: a known path for the architecture, the
// file's existence, a regular file, readable by root without capabilities, parseable ELF, a
// matching class and machine, a shared object. Only then is the library test-loaded.
Finding checkTokenLibrary(Survey &survey)
{
    const QString arch = machineArchitecture();
    survey.libraryPath = QString::fromLocal8Bit(libraryPathForArch(arch.toLocal8Bit().constData()));
    const QString &path = survey.libraryPath;
    if (path.isEmpty())
        return problem(DoctorText::tr("the driver knows no token library for the architecture %1").arg(quoted(arch)),
                       DoctorText::tr("none on this machine: the driver supports x86_64, aarch64, mips64 and "
                                      "loongarch64."));
    struct stat file;
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return libraryNotInstalled(DoctorText::tr("%1 (for %2) does not exist").arg(path, arch), arch);
    if (!S_ISREG(file.st_mode))
        return libraryNotInstalled(DoctorText::tr("%1 is not a regular file").arg(path), arch);
    if (!readableByRootWithoutCapabilities(file))
        return problem(DoctorText::tr("%1 cannot be read by the daemon, root without capabilities (%2)")
                           .arg(path, ownerAndMode(file)),
                       DoctorText::tr("make it readable: chown root:root %1 && chmod 0644 %1.").arg(path));
    const ElfFacts elf = readElfFacts(path);
    if (!elf.unreadable.isEmpty())
        return libraryNotInstalled(DoctorText::tr("%1 is no shared library: %2").arg(path, elf.unreadable), arch);
    // EM_NONE from thisElfMachine leaves the machine unknown, so only the ELF class is compared.
    const bool otherMachine = thisElfMachine() != EM_NONE && elf.machine != thisElfMachine();
    if (elf.elfClass != thisElfClass() || otherMachine)
        return libraryNotInstalled(DoctorText::tr("%1 is a %2 library; this machine loads %3 ones")
                                       .arg(path, describeElf(elf.elfClass, elf.machine),
                                            describeElf(thisElfClass(), thisElfMachine())),
                                   arch);
    if (elf.type != ET_DYN)
        return libraryNotInstalled(DoctorText::tr("%1 is an ELF file but no shared library").arg(path), arch);
    // The test-load is told whether the unit forbids writable executable memory, and the daemon's
    // pid, so it can load the library as the unit would.
    survey.probe = probeTokenLibrary({path, survey.unit.memoryDenyWriteExecute, survey.daemon.pid});
    // Stalling or crashing while loading points at the library itself. stalledIn, when set, names
    // where it happened.
    if (survey.probe.failedInLoading())
        return problem(survey.probe.stalledIn.isEmpty()
                           ? DoctorText::tr("loading %1 %2").arg(path, survey.probe.failure)
                           : DoctorText::tr("loading %1: %2 %3")
                                 .arg(path, survey.probe.stalledIn, survey.probe.failure),
                       DoctorText::tr("the vendor's library is faulty: ask the vendor for a working one."));
    // Not loaded without a crash or stall: the loader's own message is read to tell a missing
    // dependency from a memory-protection refusal.
    if (!survey.probe.loaded)
        return loadFailure(path, survey.probe.loadError);
    return loadedAsUnitLoadsIt(
        survey, elf,
        DoctorText::tr("%1: readable %2 shared library").arg(path, describeElf(elf.elfClass, elf.machine)));
}

Finding checkEntryPoints(Survey &survey)
{
    // Depends on checkTokenLibrary's test-load. A library that never loaded has no entry points to
    // inspect.
    if (!survey.probe.loaded)
        return cannotTell(DoctorText::tr("the token library is not usable (see token library)"));
    const QString &path = survey.libraryPath;
    const QStringList called = survey.probe.missingCalled();
    // Missing entry points the driver calls make the library unusable. Missing ones it never calls
    // are only listed in an ok finding.
    if (!called.isEmpty())
        return problem(DoctorText::tr("%1 lacks %2, which the driver calls: the daemon does not use it")
                           .arg(path, called.join(QStringLiteral(", "))),
                       DoctorText::tr("install the vendor's complete token library; this one cannot serve the "
                                      "driver."));
    const QStringList missing = survey.probe.missing;
    if (!missing.isEmpty())
        return ok(DoctorText::tr("every entry point the driver calls is there; it lacks %1, which the driver "
                                 "never calls")
                      .arg(missing.join(QStringLiteral(", "))));
    return ok(DoctorText::tr("all the entry points the driver looks up are there"));
}

// ------------------------------------------------------------ the token library's process

QString itemJoiner()
{
    return DoctorText::tr(", ", "joins items of a list");
}

// A finding of several parts: the worst verdict, the details and fixes in order.
Finding combined(const QList<Finding> &parts)
{
    // The worst verdict wins, ranked Problem over CannotTell over Ok: parts of Ok, CannotTell and
    // Problem give Problem, and Ok with CannotTell gives CannotTell. Details are joined with "; "
    // and fixes with a space.
    Finding whole = ok(QString());
    QStringList details, fixes;
    for (const Finding &part : parts) {
        if (part.verdict == Verdict::Problem || (part.verdict == Verdict::CannotTell && whole.verdict == Verdict::Ok))
            whole.verdict = part.verdict;
        if (!part.detail.isEmpty())
            details << part.detail;
        if (!part.fix.isEmpty())
            fixes << part.fix;
    }
    whole.detail = details.join(DoctorText::tr("; ", "joins findings"));
    whole.fix = fixes.join(QLatin1Char(' '));
    return whole;
}

// A confinement the helper could not apply because this system cannot do it
// ("landlock: not supported by this kernel"): nobody here can mend that.
bool lackedBySystem(const QString &unconfined)
{
    // Each of these endings names a confinement the system cannot offer, so a missing one of these
    // is not counted against the helper.
    return unconfined.endsWith(QLatin1String(": not supported by this kernel")) ||
           unconfined.endsWith(QLatin1String(": not supported by this build")) ||
           unconfined.endsWith(QLatin1String(": no filter for this architecture"));
}

QStringList unconfinedItems(const HelperJournal::Start *start)
{
    // No start line, or one with an empty unconfined field, gives an empty list rather than one
    // empty item.
    return start && !start->unconfined.isEmpty() ? start->unconfined.split(QStringLiteral("; ")) : QStringList();
}

// What /proc shows of the helper's confinement, in words, and what it lacks.
QStringList confinementSeen(const LibraryHelper &helper, const QStringList &unconfined, QStringList &lacking)
{
    QStringList seen;
    // When the capabilities are unknown they go into neither list. Known non-zero capabilities are
    // shown in hexadecimal as something lacking.
    if (helper.capabilitiesKnown && helper.effectiveCapabilities == 0)
        seen << DoctorText::tr("no capabilities");
    else if (helper.capabilitiesKnown)
        lacking << DoctorText::tr("capabilities %1").arg(QString::number(helper.effectiveCapabilities, 16));
    if (helper.noNewPrivileges)
        seen << DoctorText::tr("no new privileges");
    else
        lacking << DoctorText::tr("new privileges allowed");
    // A seccomp item that the journal says the system cannot provide keeps a missing filter from
    // being counted as lacking.
    const bool seccompLacked = std::any_of(unconfined.begin(), unconfined.end(), [](const QString &item) {
        return item.startsWith(QLatin1String("seccomp:")) && lackedBySystem(item);
    });
    // 2 is the filter mode of /proc's Seccomp field, and -1 means unknown. Any other value counts
    // as lacking unless the system itself lacks seccomp.
    if (helper.seccomp == 2)
        seen << DoctorText::tr("a seccomp filter");
    else if (helper.seccomp != -1 && !seccompLacked)
        lacking << DoctorText::tr("no seccomp filter");
    return seen;
}

// Landlock leaves no trace in /proc: the helper's start line names it.
QString landlockSeen(const HelperJournal::Start *start)
{
    if (!systemdRunning())
        return DoctorText::tr("landlock not to be seen without systemd's journal");
    if (!start)
        return DoctorText::tr("landlock unknown (the journal has no start line of it)");
    const QRegularExpressionMatch landlock =
        QRegularExpression(QStringLiteral("landlock ABI \\d+ \\([^)]*\\)")).match(start->confinement);
    // An empty result, when the start line does not mention landlock, adds nothing to what was
    // seen.
    return landlock.hasMatch() ? landlock.captured() : QString();
}

// What the helper could not apply, as its journal line says.
Finding unconfinedFinding(const QString &item)
{
    // The text before the first ':' names the confinement. "landlock: not supported by this
    // kernel" becomes an ok finding "without landlock, which this kernel does not have".
    const QString what = item.section(QLatin1Char(':'), 0, 0);
    if (item.endsWith(QLatin1String(": not supported by this kernel")))
        return ok(DoctorText::tr("without %1, which this kernel does not have (an older kernel: nothing to mend "
                                 "here)")
                      .arg(what));
    // The other two system-caused endings are ok too, with the words after ": " given as the
    // reason. Any other item is a problem the helper should have avoided.
    if (lackedBySystem(item))
        return ok(DoctorText::tr("without %1: %2 (nothing to mend here)")
                      .arg(what, item.section(QStringLiteral(": "), 1)));
    return problem(DoctorText::tr("not fully confined: %1").arg(item),
                   DoctorText::tr("the token library's process could not confine itself as it says: mend that "
                                  "(journalctl -u %1 -b), then run %2.")
                       .arg(kUnit, kRestart));
}

// The helper the daemon runs now: which process, and how it is confined.
Finding runningHelper(const Survey &survey, const LibraryHelper &helper, const HelperJournal &journal)
{
    const HelperJournal::Start *start = journal.startOf(helper.pid);
    const QStringList unconfined = unconfinedItems(start);
    QStringList lacking;
    QStringList seen = confinementSeen(helper, unconfined, lacking);
    const QString landlock = landlockSeen(start);
    if (!landlock.isEmpty())
        seen << landlock;
    // The first part is always an ok summary of the process and its confinement. Confinement
    // problems come after it in combined.
    QList<Finding> parts = {ok(DoctorText::tr("process %1 (%2) holds %3: %4")
                                   .arg(QString::number(helper.pid), helper.program, survey.libraryPath,
                                        seen.join(itemJoiner())))};
    for (const QString &item : unconfined)
        parts << unconfinedFinding(item);
    if (!lacking.isEmpty())
        parts << problem(DoctorText::tr("process %1 runs with %2")
                             .arg(QString::number(helper.pid), lacking.join(itemJoiner())),
                         DoctorText::tr("the token library's process could not confine itself: read why in "
                                        "journalctl -u %1 -b, mend that, then run %2.")
                             .arg(kUnit, kRestart));
    return combined(parts);
}

// Which process holds the library, if any.
Finding libraryHolder(const Survey &survey, const HelperJournal &journal, bool backOffInForce)
{
    // Each case is checked in turn: no daemon, a running helper, an unusable library, a back-off,
    // and otherwise no helper yet.
    if (survey.daemon.pid <= 0)
        return cannotTell(DoctorText::tr("the daemon is not running, so no process holds the token library (the "
                                         "token library check test-loaded it)"));
    const LibraryHelper helper = findLibraryHelper(survey.daemon.pid);
    if (helper.pid > 0)
        return runningHelper(survey, helper, journal);
    if (!survey.probe.usable())
        return ok(DoctorText::tr("the daemon does not use %1 (see token library and entry points), so no process "
                                 "holds it")
                      .arg(survey.libraryPath));
    // During a back-off this part stays silent, because libraryBackOff reports why no process
    // holds the library.
    if (backOffInForce)
        return ok(QString());
    return ok(DoctorText::tr("no process holds the token library now; the daemon starts one at its next token call"));
}

// "SKF_VerifyPIN stalled 2 times", "SKF_EnumDev: the process died (killed by signal 11 (...)) once".
QString failuresText(const HelperJournal::Failures &failures)
{
    // An empty entry point means the failure came outside any call, worded "between calls". Each
    // kind has a form for once and a form for many times.
    const QString where = failures.entryPoint.isEmpty() ? DoctorText::tr("between calls") : failures.entryPoint;
    const bool once = failures.times == 1;
    const QString times = QString::number(failures.times);
    switch (failures.kind) {
    case HelperJournal::Failure::Stalled:
        return once ? DoctorText::tr("%1 stalled once").arg(where)
                    : DoctorText::tr("%1 stalled %2 times").arg(where, times);
    case HelperJournal::Failure::Died:
        return once ? DoctorText::tr("%1: the process died (%2) once").arg(where, failures.how)
                    : DoctorText::tr("%1: the process died (%2) %3 times").arg(where, failures.how, times);
    case HelperJournal::Failure::Malformed:
        return once ? DoctorText::tr("%1 answered malformed once").arg(where)
                    : DoctorText::tr("%1 answered malformed %2 times").arg(where, times);
    }
    // Reached only for a kind value outside the enum.
    return QString();
}

// "SKF_VerifyPIN stalled 2 times (last at 2025-03-04 10:11:12)".
QString failuresWhen(const HelperJournal::Failures &failures)
{
    const QString at = journalTime(failures.lastUs);
    return failures.times == 1 ? DoctorText::tr("%1 (at %2)").arg(failuresText(failures), at)
                               : DoctorText::tr("%1 (last at %2)").arg(failuresText(failures), at);
}

Finding libraryFailures(const HelperJournal &journal)
{
    // No failures in this boot gives an ok finding with no detail, which combined leaves out.
    if (journal.failures.isEmpty())
        return ok(QString());
    QStringList texts;
    for (const HelperJournal::Failures &failures : journal.failures)
        texts << failuresWhen(failures);
    const QStringList entryPoints = journal.failedEntryPoints();
    // The fix names the entry points where failures happened, when the journal records any, and
    // says a restart also ends a back-off.
    const QString fix =
        entryPoints.isEmpty()
            ? DoctorText::tr("the vendor's token library crashes: update or reinstall it and try the token on another "
                             "USB port; %1 starts afresh (and ends a back-off).")
                  .arg(kRestart)
            : DoctorText::tr("the vendor's token library stalls or crashes in %1: update or reinstall it and try the "
                             "token on another USB port; %2 starts afresh (and ends a back-off).")
                  .arg(entryPoints.join(QStringLiteral(", ")), kRestart);
    return problem(DoctorText::tr("in this boot the token library's process failed: %1").arg(texts.join(itemJoiner())),
                   fix);
}

// Failures of the library before it was replaced are the old library's.
Finding earlierLibraryFailures(const Survey &survey, const HelperJournal &journal, qint64 libraryChangedUs)
{
    // Failures from before the library file last changed belong to the old file. They are shown as
    // ok information, not as problems of the current one.
    if (journal.earlierFailures == 0)
        return ok(QString());
    const QString changed = journalTime(libraryChangedUs);
    return ok(journal.earlierFailures == 1
                  ? DoctorText::tr("1 failure in this boot was of %1 as it was before it changed at %2")
                        .arg(survey.libraryPath, changed)
                  : DoctorText::tr("%1 failures in this boot were of %2 as it was before it changed at %3")
                        .arg(QString::number(journal.earlierFailures), survey.libraryPath, changed));
}

qint64 backOffEndsUs(const HelperJournal::BackOff &backOff)
{
    // The cast comes before the multiplication, so that seconds × 1 000 000 is done in 64 bits: 60
    // s after writtenUs W ends at W + 60 000 000 µs.
    return backOff.writtenUs + qint64(backOff.forSeconds) * 1000000;
}

// The back-off is the running daemon's: it ends with its time, when a helper
// starts again, or with the daemon.
bool backOffInForce(const Survey &survey, const HelperJournal &journal)
{
    const HelperJournal::BackOff &backOff = journal.backOff;
    // A back-off is in force only if the daemon runs, a back-off line exists, no helper started
    // after it, and now, turned into microseconds, is before its end.
    return survey.daemon.pid > 0 && backOff.written && !backOff.helperStartedSince &&
           QDateTime::currentMSecsSinceEpoch() * 1000 < backOffEndsUs(backOff);
}

// The fix is left empty on purpose: libraryFailures' fix already says that a restart ends the
// back-off, and combined skips empty fixes.
Finding libraryBackOff(const Survey &survey, const HelperJournal &journal)
{
    const HelperJournal::BackOff &backOff = journal.backOff;
    if (!backOff.written)
        return ok(QString());
    const QString failures = QString::number(backOff.failures);
    const QString ends = journalTime(backOffEndsUs(backOff));
    if (!backOffInForce(survey, journal))
        return ok(DoctorText::tr("the back-off of %1 s after %2 failures is over")
                      .arg(QString::number(backOff.forSeconds), failures));
    // The failures' fix says how to end it.
    return problem(DoctorText::tr("after %1 failures within %2 s the daemon starts no process for the token library "
                                  "until %3: until then every token call fails at once")
                       .arg(failures, QString::number(backOff.withinSeconds), ends),
                   QString());
}

// When the library file last changed (a new one put in place, or this one
// rewritten), in microseconds since the epoch; 0 when it cannot be told.
qint64 libraryChangedUs(const QString &path)
{
    struct stat file;
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return 0;
    // Uses the status-change time, which also moves when the file is put in place by rename or has
    // its mode or owner changed. Seconds and nanoseconds are joined into microseconds.
    return qint64(file.st_ctim.tv_sec) * 1000000 + file.st_ctim.tv_nsec / 1000;
}

// Without systemd the helper journal stays default-constructed, so failures and back-off report
// nothing.
Finding checkLibraryProcess(Survey &survey)
{
    HelperJournal journal;
    QList<Finding> parts;
    const qint64 changedUs = libraryChangedUs(survey.libraryPath);
    if (systemdRunning()) {
        const UnitJournal &unit = unitJournal(survey);
        journal = readHelperJournal(unit.lines, changedUs);
        // A journal read error is kept as ok information rather than a problem, since the other
        // parts still say what they can.
        if (!unit.error.isEmpty())
            parts << ok(unit.error);
    }
    // The holder part is computed after the journal is read, because it needs to know about the
    // back-off, and is prepended so that it reads first.
    parts.prepend(libraryHolder(survey, journal, backOffInForce(survey, journal)));
    parts << libraryFailures(journal) << earlierLibraryFailures(survey, journal, changedUs)
          << libraryBackOff(survey, journal);
    return combined(parts);
}

Finding checkJournal(Survey &survey)
{
    if (!systemdRunning())
        return cannotTell(DoctorText::tr("no systemd journal here"));
    const JournalSince journal = journalSinceStart(unitJournal(survey));
    if (!journal.error.isEmpty())
        return cannotTell(journal.error);
    if (!journal.started)
        return cannotTell(DoctorText::tr("the daemon has not started since boot"));
    // Complaints are the daemon's own lines since its last start, joined with " | " as it wrote
    // them.
    if (journal.complaints.isEmpty())
        return ok(DoctorText::tr("the daemon's last start loaded %1 and recorded presence without complaint")
                      .arg(survey.libraryPath));
    // The daemon's lines are quoted as it wrote them.
    return problem(DoctorText::tr("since its last start the daemon said: %1")
                       .arg(journal.complaints.join(QStringLiteral(" | "))),
                   withRestart(DoctorText::tr("mend what these lines name (the other checks say how), then run %1.")));
}

QString tokensText(int count, const QString &names, const TokenSurvey &tokens)
{
    const QString tokenCount = counted(count, DoctorText::tr("1 token"), DoctorText::tr("%1 tokens"));
    // The daemon uses the first token, so the application count is that token's. When listing
    // failed, its failure text is shown instead.
    if (tokens.applicationsListed())
        return DoctorText::tr("%1: %2; the daemon uses the first, which holds %3")
            .arg(tokenCount, names,
                 counted(int(tokens.applications.size()), DoctorText::tr("1 application"),
                         DoctorText::tr("%1 applications")));
    return DoctorText::tr("%1: %2; its applications cannot be listed: %3")
        .arg(tokenCount, names, tokens.applicationsFailure);
}

// While the daemon runs, the token is its own: doctor reports what the daemon
// counts instead of connecting to the token itself.
Finding tokenAsTheDaemonCountsIt(Survey &survey)
{
    const QString pid = QString::number(survey.daemon.pid);
    // Waits up to kDaemonAnswersMs for the daemon. No answer sets no presence, so the marker and
    // database checks report it as unknown.
    const DaemonTokenView view = askDaemonForToken(kDaemonAnswersMs);
    if (!view.error.isEmpty())
        return problem(DoctorText::tr("the daemon (pid %1) does not answer: %2 (it may be stalled in the token "
                                      "library)")
                           .arg(pid, view.error),
                       DoctorText::tr("read journalctl -u %1 -b, then run %2.").arg(kUnit, kRestart));
    survey.presenceKnown = true;
    // Presence comes from the daemon's count, not from doctor's own listing, because a running
    // daemon holds the token.
    survey.present = view.count > 0;
    const TokenSurvey &tokens = survey.probe.tokens;
    if (!survey.present)
        return problem(tokens.failure.isEmpty()
                           ? DoctorText::tr("the daemon (pid %1) counts no token").arg(pid)
                           : DoctorText::tr("the daemon (pid %1) counts no token; listing the tokens here: %2")
                                 .arg(pid, tokens.failure),
                       DoctorText::tr("plug in the token (lsusb should list it)."));
    return ok(DoctorText::tr("the daemon (pid %1) counts %2")
                  .arg(pid, tokensText(view.count, quoted(view.label), tokens)));
}

QString replugFix()
{
    return DoctorText::tr("plug the token out and in again; if that does not help, the token or its library is "
                          "faulty.");
}

Finding checkToken(Survey &survey)
{
    if (!survey.probe.usable()) {
        // present keeps its false default, so the marker and database are compared against no
        // token, which matches what such a daemon records.
        survey.presenceKnown = true;   // the daemon counts no token without a usable library
        return cannotTell(
            DoctorText::tr("the daemon cannot use the token library (see above), so it counts no token"));
    }
    if (survey.daemon.pid > 0)
        return tokenAsTheDaemonCountsIt(survey);
    const TokenSurvey &tokens = survey.probe.tokens;
    // A listing failure leaves presence unknown, so later comparisons cannot tell rather than
    // guess.
    if (!tokens.failure.isEmpty())
        return problem(DoctorText::tr("the token library cannot list tokens: %1").arg(tokens.failure),
                       replugFix());
    survey.presenceKnown = true;
    survey.present = !tokens.tokens.empty();
    if (!survey.present)
        return problem(DoctorText::tr("the token library lists no token"),
                       DoctorText::tr("plug in the token (lsusb should list it)."));
    QStringList names;
    for (const std::string &name : tokens.tokens)
        names << quoted(QString::fromLocal8Bit(name.c_str()));
    const QString detail = tokensText(names.size(), names.join(QStringLiteral(", ")), tokens);
    // Tokens were listed but the probe still failed afterwards, so the detail is shown together
    // with the advice to replug.
    if (!survey.probe.failure.isEmpty())
        return problem(detail, replugFix());
    return ok(detail);
}

Finding checkPresenceMarker(Survey &survey)
{
    // The directory is checked before presence is looked at, since without it the daemon cannot
    // create the marker at all.
    if (!QFileInfo(QFileInfo(kMarker).path()).isDir())
        return problem(DoctorText::tr("%1 does not exist, so the daemon cannot mark the token's presence")
                           .arg(QFileInfo(kMarker).path()),
                       DoctorText::tr("create it (mkdir -m 0755 %1), then run %2.")
                           .arg(QFileInfo(kMarker).path(), kRestart));
    if (!survey.presenceKnown)
        return cannotTell(DoctorText::tr("the token's presence is unknown (see token)"));
    struct stat marker;
    // lstat is used so that a symbolic link at the marker's path counts as not a regular file
    // instead of being followed.
    const bool exists = ::lstat(QFile::encodeName(kMarker).constData(), &marker) == 0;
    if (exists && !S_ISREG(marker.st_mode))
        return problem(DoctorText::tr("%1 is not a regular file").arg(kMarker),
                       withRestart(DoctorText::tr("remove it, then run %1.")));
    // The marker should exist exactly when a token is present. Either mismatch is mended by a
    // restart, when the daemon marks presence again.
    if (exists != survey.present)
        return problem((exists ? DoctorText::tr("%1 exists, but %2") : DoctorText::tr("%1 is absent, but %2"))
                           .arg(kMarker, presenceText(survey.present)),
                       withRestart(DoctorText::tr("run %1: the daemon marks presence when it starts.")));
    return ok((exists ? DoctorText::tr("%1 exists, and %2") : DoctorText::tr("%1 is absent, and %2"))
                  .arg(kMarker, presenceText(survey.present)));
}

// The database and its directory, as the daemon (root without capabilities)
// must find them to update them: a problem, or ok with no detail.
Finding databaseFileFinding()
{
    // Ownership by uid 0 and the owner-write bit are the only tests for writing. The existing
    // comment gives the reason: the daemon is root without capabilities, so its write access comes
    // from owning the file.
    const QString directory = QFileInfo(kDatabase).path();
    struct stat file;
    if (::stat(QFile::encodeName(kDatabase).constData(), &file) != 0)
        return problem(DoctorText::tr("%1 does not exist").arg(kDatabase),
                       withRestart(DoctorText::tr("install or start the host authentication framework, which "
                                                  "creates it, then run %1.")));
    for (const QString &path : {directory, kDatabase}) {
        struct stat entry;
        // A path that cannot be stat'ed is skipped here, and the first owner or mode problem
        // found, in the directory before the file, is returned.
        if (::stat(QFile::encodeName(path).constData(), &entry) != 0)
            continue;
        if (entry.st_uid != 0)
            return problem(DoctorText::tr("%1 is not owned by root (%2): the daemon, root without capabilities, "
                                          "cannot write it")
                               .arg(path, ownerAndMode(entry)),
                           DoctorText::tr("chown root %1, then run %2.").arg(path, kRestart));
        if (!(entry.st_mode & S_IWUSR))
            return problem(DoctorText::tr("%1 is read-only (%2): the daemon, root without capabilities, cannot "
                                          "write it")
                               .arg(path, ownerAndMode(entry)),
                           DoctorText::tr("chmod u+w %1, then run %2.").arg(path, kRestart));
    }
    if (onReadOnlyFileSystem(directory))
        return problem(DoctorText::tr("%1 is on a read-only file system").arg(directory),
                       withRestart(DoctorText::tr("mount it read-write, then run %1.")));
    return ok(QString());
}

// A database another process holds locked is not damaged: whether it is
// right cannot be told until the lock goes.
Finding lockedOr(const QSqlError &error, const Finding &otherwise)
{
    // Only the two lock codes become cannot-tell. Any other error returns the given problem
    // unchanged.
    const QString code = error.nativeErrorCode();
    if (code != QLatin1String("5") && code != QLatin1String("6"))   // SQLITE_BUSY, SQLITE_LOCKED
        return otherwise;
    const QString holder = lockHolder(kDatabase);
    // When lockHolder names no process, the wording says "another process" instead.
    return cannotTell(DoctorText::tr("%1 is locked by %2 (%3); while it is, the daemon cannot record presence in "
                                     "it either")
                          .arg(kDatabase, holder.isEmpty() ? DoctorText::tr("another process") : holder,
                               error.databaseText()));
}

// This driver's row, read through a read-only connection of its own.
Finding databaseRowFinding(QSqlDatabase &db, const Survey &survey)
{
    const QString restore =
        DoctorText::tr("restore the framework's database from a backup or reinstall the framework.");
    if (!db.open())
        return problem(DoctorText::tr("%1 cannot be opened: %2").arg(kDatabase, db.lastError().text()), restore);
    QSqlQuery table(db);
    // The table's existence is checked first, so a missing dev_info is reported as such rather
    // than as a failed query.
    if (!table.exec(QStringLiteral("select 1 from sqlite_master where type = 'table' and name = 'dev_info'")))
        return lockedOr(table.lastError(),
                        problem(DoctorText::tr("%1 cannot be read: %2").arg(kDatabase, table.lastError().text()),
                                restore));
    if (!table.next())
        return problem(DoctorText::tr("%1 has no table dev_info").arg(kDatabase),
                       DoctorText::tr("reinstall the host authentication framework: its database is incomplete."));
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select status from dev_info where symlink = :symlink"));
    query.bindValue(QStringLiteral(":symlink"), kDriverSymlink);
    if (!query.exec())
        return lockedOr(query.lastError(),
                        problem(DoctorText::tr("dev_info cannot be read: %1").arg(query.lastError().text()),
                                DoctorText::tr("reinstall the host authentication framework: its database is "
                                               "damaged.")));
    if (!query.next())
        return problem(DoctorText::tr("dev_info has no row for this driver (symlink '%1'), so the framework does "
                                      "not know it")
                           .arg(kDriverSymlink),
                       DoctorText::tr("register the UKey driver with the framework again (its row in dev_info has "
                                      "symlink '%1').")
                           .arg(kDriverSymlink));
    const QVariant status = query.value(0);
    const QString statusText = DoctorText::tr("the row '%1' has status %2").arg(kDriverSymlink, status.toString());
    // The reset is written out as a sqlite3 command line for the fix, quoting the symlink in
    // single quotes.
    const QString setToZero = QStringLiteral("sqlite3 ") + kDatabase +
                              QStringLiteral(" \"update dev_info set status = 0 where symlink = '") +
                              kDriverSymlink + QStringLiteral("'\"");
    // Compared as text, so a NULL status (empty text) or any value other than 0 or 1 is a problem
    // before presence is looked at.
    if (status.toString() != QLatin1String("0") && status.toString() != QLatin1String("1"))
        return problem(DoctorText::tr("%1, which the daemon never changes (it sets 0 or 1)").arg(statusText),
                       DoctorText::tr("reset it with %1, then run %2.").arg(setToZero, kRestart));
    if (!survey.presenceKnown)
        return ok(DoctorText::tr("%1 (whether a token is plugged in is unknown)").arg(statusText));
    // Status 1 stands for a present token, so 1 with no token, or 0 with a token, is a mismatch a
    // restart mends.
    if ((status.toInt() == 1) != survey.present)
        return problem(DoctorText::tr("%1, but %2").arg(statusText, presenceText(survey.present)),
                       withRestart(DoctorText::tr("run %1: the daemon records presence when it starts.")));
    return ok(DoctorText::tr("%1, and %2").arg(statusText, presenceText(survey.present)));
}

Finding checkFrameworkDatabase(Survey &survey)
{
    // Only a problem stops here. A good file state has no detail, so the finding shown is the
    // row's.
    const Finding file = databaseFileFinding();
    if (file.verdict == Verdict::Problem)
        return file;
    const QString connection = QStringLiteral("ukeyctl-doctor");
    Finding row = ok(QString());
    {
        // The handle lives in this inner block so that it is gone before removeDatabase. Qt's rule
        // is that a connection is removed only once no QSqlDatabase refers to it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(kDatabase);
        // A lock held a moment (the daemon recording presence) is waited for.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        row = databaseRowFinding(db, survey);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return row;
}

Finding checkDataDirectory(Survey &)
{
    const QString path = QDir::cleanPath(kDataDir);
    const QString parent = QFileInfo(path).path();
    struct stat entry;
    // lstat, so a symbolic link in place of the directory is seen and reported rather than
    // followed.
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) {
        // The directory itself may be absent before the first enrolment, but its parent must
        // exist.
        if (!QFileInfo(parent).isDir())
            return problem(DoctorText::tr("%1 does not exist, and the unit needs it (ReadWritePaths=)").arg(parent),
                           DoctorText::tr("install the lirn-ukey-driver-vevovo package again, which ships it."));
        return ok(DoctorText::tr("%1 is absent: nobody is enrolled; the daemon creates it at the next enrolment")
                      .arg(path));
    }
    if (S_ISLNK(entry.st_mode))
        return problem(DoctorText::tr("%1 is a symbolic link; the daemon keeps no records through one").arg(path),
                       DoctorText::tr("replace it by a directory: rm %1 && mkdir %1.").arg(path));
    if (!S_ISDIR(entry.st_mode))
        return problem(DoctorText::tr("%1 is not a directory, so no enrolment can be recorded").arg(path),
                       DoctorText::tr("move the file away (mv %1 %1.old); the daemon creates the directory again.")
                           .arg(path));
    // As with the database, the daemon needs to own the directory and have the owner-write bit.
    if (entry.st_uid != 0 || !(entry.st_mode & S_IWUSR))
        return problem(DoctorText::tr("%1 cannot be written by the daemon, root without capabilities (%2)")
                           .arg(path, ownerAndMode(entry)),
                       DoctorText::tr("chown root %1 && chmod 0755 %1.").arg(path));
    // Every entry is counted, hidden ones included, since each name in the directory is a record.
    const int records =
        QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
    return ok(DoctorText::tr("%1 exists and holds %2")
                  .arg(path, counted(records, DoctorText::tr("1 record"), DoctorText::tr("%1 records"))));
}

// Users with a record on this host: the names in the data directory.
QSet<QString> recordedUsers()
{
    const QStringList names =
        QDir(kDataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // Every entry name, file or not, is taken as a user with a record.
    return QSet<QString>(names.begin(), names.end());
}

QString sortedList(const QSet<QString> &users)
{
    QStringList list = users.values();
    list.sort();
    return list.join(QStringLiteral(", "));
}

Finding checkEnrolments(Survey &survey)
{
    const TokenSurvey &tokens = survey.probe.tokens;
    // Applications not listed while the daemon runs and the probe failed is taken to mean the
    // daemon may hold the token, which is worded separately from a plain unknown.
    if (!tokens.applicationsListed() && survey.daemon.pid > 0 && !survey.probe.failure.isEmpty())
        return cannotTell(DoctorText::tr("the token's applications cannot be listed: %1 %2; the daemon (pid %3) "
                                         "may hold the token")
                              .arg(survey.probe.stalledIn, survey.probe.failure,
                                   QString::number(survey.daemon.pid)));
    if (!tokens.applicationsListed())
        return cannotTell(DoctorText::tr("the token's applications are unknown (see token)"));
    QSet<QString> onToken;
    QStringList foreign;
    for (const std::string &name : tokens.applications) {
        // An application name that userIdOfApplication maps to no user is foreign. It is reported,
        // but it takes no delete command.
        const QString user = userIdOfApplication(name);
        if (user.isEmpty())
            foreign << quoted(QString::fromLocal8Bit(name.c_str()));
        else
            onToken.insert(user);
    }
    const QSet<QString> recorded = recordedUsers();
    // Both directions are set differences. Records {u1, u2} with applications for {u2, u3} give u1
    // without an application and u3 without a record.
    const QSet<QString> withoutApplication = recorded - onToken;
    const QSet<QString> withoutRecord = onToken - recorded;
    QStringList faults;
    QStringList commands;
    if (!withoutApplication.isEmpty())
        faults << DoctorText::tr("%1: a record on this host but no application on the token, so cannot log in "
                                 "with the token")
                      .arg(sortedList(withoutApplication));
    if (!withoutRecord.isEmpty())
        faults << DoctorText::tr("%1: an application on the token but no record on this host, so cannot log in, "
                                 "and the token refuses new enrolments")
                      .arg(sortedList(withoutRecord));
    if (!foreign.isEmpty())
        faults << DoctorText::tr("the token holds applications that name no user: %1")
                      .arg(foreign.join(QStringLiteral(", ")));
    if (faults.isEmpty()) {
        if (recorded.isEmpty())
            return ok(DoctorText::tr("nobody is enrolled"));
        return ok(DoctorText::tr("each enrolment has its record and its application: %1").arg(sortedList(recorded)));
    }
    QStringList affected = (withoutApplication + withoutRecord).values();
    affected.sort();
    for (const QString &user : affected)
        commands << QStringLiteral("ukeyctl delete ") + user;
    // Only foreign applications give no commands and lead to a reset. One affected user gets a
    // delete and an enroll command; several get their delete commands joined with " and ".
    const QString fix =
        commands.isEmpty() ? DoctorText::tr("clear the token with ukeyctl reset, then enrol its users again.")
        : commands.size() == 1
            ? DoctorText::tr("clear it with %1, then enrol %2 again (ukeyctl enroll %2).")
                  .arg(commands.first(), affected.first())
            : DoctorText::tr("clear them with %1, then enrol each again (ukeyctl enroll USER).")
                  .arg(commands.join(DoctorText::tr(" and ", "joins commands")));
    return problem(faults.join(DoctorText::tr("; ", "joins findings")), fix);
}

// The reason the daemon's rule gives, in the language of the text. Its
// English words are the rule's own (src/host/prompt_language.cpp); a reason
// of another shape stays as it is.
QString promptLanguageReason(const QString &reason)
{
    // Each shape pairs a regular expression on the English reason with a translatable text. The
    // first pattern that matches decides.
    struct Shape {
        const char *pattern;
        const char *text;
    };
    static const Shape kShapes[] = {
        {"^(.*) does not exist$", QT_TRANSLATE_NOOP("doctor", "%1 does not exist")},
        {"^(.*) is not a regular file$", QT_TRANSLATE_NOOP("doctor", "%1 is not a regular file")},
        {"^(\\w+=\".*\") contains en_US$", QT_TRANSLATE_NOOP("doctor", "%1 contains en_US")},
        {"^neither (LANG=\".*\") nor (LANGUAGE=\".*\") in (.*) contains en_US$",
         QT_TRANSLATE_NOOP("doctor", "neither %1 nor %2 in %3 contains en_US")},
    };
    for (const Shape &shape : kShapes) {
        const QRegularExpressionMatch match = QRegularExpression(QLatin1String(shape.pattern)).match(reason);
        if (!match.hasMatch())
            continue;
        // The texts were marked with QT_TRANSLATE_NOOP in the "doctor" context, so they are looked
        // up here under DoctorText at run time.
        const QString text = DoctorText::tr(shape.text);
        // Shapes have one or three captures. A match with any other count falls through to the
        // next shape, and with none left the reason is returned as it is.
        switch (match.lastCapturedIndex()) {
        case 1: return text.arg(match.captured(1));
        case 3: return text.arg(match.captured(1), match.captured(2), match.captured(3));
        }
    }
    return reason;
}

Finding checkPromptLanguage(Survey &)
{
    // Always ok: the check only reports which language prompts will use and why.
    const PromptLanguage language = promptLanguage(QLatin1String(paths::kLocaleFile));
    const QString reason = promptLanguageReason(language.reason);
    return ok(language.chinese ? DoctorText::tr("Chinese prompts: %1").arg(reason)
                               : DoctorText::tr("English prompts: %1").arg(reason));
}

struct Check {
    // The name stays English for --json and is translated through CheckName when printed as text.
    const char *name;   // English, as --json has it; the text translates it
    Finding (*run)(Survey &survey);
};

// In this order: later checks rely on what earlier ones found.
const Check kChecks[] = {
    {QT_TRANSLATE_NOOP("check", "unit"), checkUnit},
    {QT_TRANSLATE_NOOP("check", "bus policy"), checkBusPolicy},
    {QT_TRANSLATE_NOOP("check", "token library"), checkTokenLibrary},
    {QT_TRANSLATE_NOOP("check", "entry points"), checkEntryPoints},
    {QT_TRANSLATE_NOOP("check", "token library process"), checkLibraryProcess},
    {QT_TRANSLATE_NOOP("check", "journal"), checkJournal},
    {QT_TRANSLATE_NOOP("check", "token"), checkToken},
    {QT_TRANSLATE_NOOP("check", "presence marker"), checkPresenceMarker},
    {QT_TRANSLATE_NOOP("check", "framework database"), checkFrameworkDatabase},
    {QT_TRANSLATE_NOOP("check", "data directory"), checkDataDirectory},
    {QT_TRANSLATE_NOOP("check", "enrolments"), checkEnrolments},
    {QT_TRANSLATE_NOOP("check", "prompt language"), checkPromptLanguage},
};

// The verdict's word, as --json has it; the text translates it.
const char *verdictWord(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok: return QT_TRANSLATE_NOOP("doctor", "ok");
    case Verdict::Problem: return QT_TRANSLATE_NOOP("doctor", "problem");
    case Verdict::CannotTell: return QT_TRANSLATE_NOOP("doctor", "cannot tell");
    }
    // Reached only for a verdict outside the enum.
    return "";
}

void printText(const char *name, const Finding &finding)
{
    // Check name and verdict are translated for text output. The fix line follows only for a
    // problem.
    const QString line = DoctorText::tr("%1: %2 — %3", "check: verdict — finding")
                             .arg(CheckName::tr(name), DoctorText::tr(verdictWord(finding.verdict)), finding.detail);
    printf("%s\n", line.toUtf8().constData());
    if (finding.verdict == Verdict::Problem)
        printf("%s\n", DoctorText::tr("  fix: %1").arg(finding.fix).toUtf8().constData());
    fflush(stdout);
}

QJsonObject jsonObject(const char *name, const Finding &finding)
{
    // JSON keeps the English name and verdict word and the translated detail and fix. The fix is
    // empty for anything but a problem.
    return {{QStringLiteral("name"), QLatin1String(name)},
            {QStringLiteral("verdict"), QLatin1String(verdictWord(finding.verdict))},
            {QStringLiteral("detail"), finding.detail},
            {QStringLiteral("fix"), finding.fix}};
}

}   // namespace

Outcome runDoctor(const Invocation &invocation)
{
    Survey survey;
    QJsonArray checks;
    int problems = 0;
    // All checks run even after a problem, since later ones still report, using whatever the
    // survey holds.
    for (const Check &check : kChecks) {
        const Finding finding = check.run(survey);
        if (finding.verdict == Verdict::Problem)
            ++problems;
        if (invocation.json)
            checks.append(jsonObject(check.name, finding));
        else
            printText(check.name, finding);
    }
    if (invocation.json) {
        // With --json nothing is printed during the checks. The whole array is written once,
        // indented, at the end.
        fputs(QJsonDocument(checks).toJson(QJsonDocument::Indented).constData(), stdout);
        fflush(stdout);
    }
    // Any problem gives ExitFailed with an empty message. Cannot-tell findings alone still
    // succeed.
    return problems == 0 ? Outcome::success() : Outcome{ExitFailed, QString()};
}

}   // namespace ukeyctl
