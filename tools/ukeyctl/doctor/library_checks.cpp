// The token library: the file and its test-load, its entry points, the
// process that holds it for the daemon, and the device nodes that process may
// open.
#include "checks.h"

#include "elf_file.h"
#include "host_facts.h"
#include "library_layout.h"
#include "library_process.h"

#include "../fenced_library.h"

#include "host/shell.h"
#include "skf/helper_identity.h"
#include "skf/library_path.h"
#include "skf/token_nodes.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <elf.h>
#include <pwd.h>
#include <sys/stat.h>

namespace ukeyctl {
namespace doctor {
namespace {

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
    const bool stack = error.contains(QLatin1String("executable stack"));
    // "cannot make segment writable for relocation", "cannot restore segment prot after reloc"
    const bool relocations = error.contains(QLatin1String("reloc"));
    if (!stack && !relocations)
        return problem(DoctorText::tr("%1 cannot be loaded: %2").arg(path, error),
                       DoctorText::tr("install what the loader names as missing (ldd %1 lists what it needs), "
                                      "then run %2.")
                           .arg(path, kRestart));
    const QString file = dependencyPath(path, error.section(QStringLiteral(": "), 0, 0));
    const QString need = stack ? stackNeed(readElfFacts(file)) : textRelocationsNeed();
    const QString what =
        file == path ? fileNeeds(path, need) : DoctorText::tr("%1 needs %2, which %3").arg(path, file, need);
    return forbiddenByUnit(what, error);
}

// Whom the test child ran as: the helper's user, as its walls say.
QString probeUser(const ProbeResult &probe)
{
    const QString first = probe.walls.section(QStringLiteral(", "), 0, 0);
    return first.startsWith(QLatin1String("user ")) ? first : DoctorText::tr("as root");
}

// The library loaded in the test child. Where the unit's memory protection
// cannot be had here (qemu-user refuses it), its ELF headers tell what they can.
Finding loadedAsUnitLoadsIt(const Survey &survey, const ElfFacts &elf, const QString &what)
{
    if (!survey.unit.memoryDenyWriteExecute) {
        if (elf.executableStack)
            return ok(DoctorText::tr("%1; it %2, which the unit allows (MemoryDenyWriteExecute=no)")
                          .arg(what, stackNeed(elf)));
        return ok(DoctorText::tr("%1, loaded as the unit's helper loads it (%2, no capabilities)")
                      .arg(what, probeUser(survey.probe)));
    }
    if (!survey.probe.protection.isEmpty())
        return ok(DoctorText::tr("%1, loaded as the unit's helper loads it (%2, no writable executable memory, no "
                                 "capabilities)")
                      .arg(what, probeUser(survey.probe)));
    if (elf.executableStack)
        return forbiddenByUnit(fileNeeds(survey.libraryPath, stackNeed(elf)));
    if (elf.textRelocations)
        return forbiddenByUnit(fileNeeds(survey.libraryPath, textRelocationsNeed()));
    return ok(DoctorText::tr("%1, no executable stack and no text relocations by its headers (the unit's memory "
                             "protection cannot be tried here: %2)")
                  .arg(what, survey.probe.setup));
}

// A form of name list as the daemon names it, in the language of the text;
// a form of another shape stays as it is.
QString listFormText(const QString &form)
{
    static const char *const kForms[] = {
        QT_TRANSLATE_NOOP("doctor", "ended by an empty name"),
        QT_TRANSLATE_NOOP("doctor", "without the final empty name"),
        QT_TRANSLATE_NOOP("doctor", "sized with the final NUL"),
        QT_TRANSLATE_NOOP("doctor", "sized without the final NUL"),
        QT_TRANSLATE_NOOP("doctor", "sized 0 when empty"),
        QT_TRANSLATE_NOOP("doctor", "sized otherwise"),
        QT_TRANSLATE_NOOP("doctor", "not seen yet"),
    };
    for (const char *known : kForms) {
        if (form == QLatin1String(known))
            return DoctorText::tr(known);
    }
    const QRegularExpressionMatch refused =
        QRegularExpression(QStringLiteral("^a short buffer refused with (\\d+)$")).match(form);
    if (refused.hasMatch())
        return DoctorText::tr("a short buffer refused with %1").arg(refused.captured(1));
    return form;
}

// "DEVINFO 294 bytes written, 32-bit ULONG, name lists ended by an empty name".
QString layoutText(const LayoutJournal &layout)
{
    QStringList forms;
    for (const QString &form : layout.listForms)
        forms << listFormText(form);
    return DoctorText::tr("DEVINFO %1 bytes written, 32-bit ULONG, name lists %2")
        .arg(QString::number(layout.devInfoBytes), forms.join(DoctorText::tr(", ", "joins items of a list")));
}

// ENTRY_POINT of the library at PATH wrote 8 bytes through a ULONG pointer,
// in the daemon's helper or in the test-load.
Finding builtForWideUlong(const QString &path, const QString &entryPoint)
{
    return problem(DoctorText::tr("%1 is built for a 64-bit ULONG: %2 wrote 8 bytes where this system's ULONG has "
                                  "4; the driver does not use it")
                       .arg(path, entryPoint),
                   DoctorText::tr("install the vendor's library built for this system's 32-bit ULONG (GM/T "
                                  "0016's ULONG is 32 bits), then run %1.")
                       .arg(kRestart));
}

// What the daemon's helper saw of the library since the daemon last started:
// a layout it refused makes the finding a problem, the layout it met is added
// to it. Without systemd's journal nothing is added.
Finding withLayoutSeen(Survey &survey, const Finding &loaded)
{
    if (loaded.verdict != Verdict::Ok || !systemdRunning())
        return loaded;
    const LayoutJournal layout = readLayoutJournal(unitJournal(survey));
    const QString &path = survey.libraryPath;
    if (!layout.wideUlong.isEmpty())
        return builtForWideUlong(path, layout.wideUlong);
    if (!layout.alignedDevInfo.isEmpty())
        return problem(DoctorText::tr("%1 lays out DEVINFO with natural alignment: %2; the driver cannot "
                                      "authenticate to the token with it")
                           .arg(path, layout.alignedDevInfo),
                       DoctorText::tr("install a library built for the byte-packed DEVINFO record (ask the vendor "
                                      "for it), then run %1.")
                           .arg(kRestart));
    if (layout.devInfoBytes < 0)
        return loaded;
    return ok(DoctorText::tr("%1; as the daemon's helper saw it: %2").arg(loaded.detail, layoutText(layout)));
}

} // namespace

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
    const bool otherMachine = thisElfMachine() != EM_NONE && elf.machine != thisElfMachine();
    if (elf.elfClass != thisElfClass() || otherMachine)
        return libraryNotInstalled(
            DoctorText::tr("%1 is a %2 library; this machine loads %3 ones")
                .arg(path, describeElf(elf.elfClass, elf.machine), describeElf(thisElfClass(), thisElfMachine())),
            arch);
    if (elf.type != ET_DYN)
        return libraryNotInstalled(DoctorText::tr("%1 is an ELF file but no shared library").arg(path), arch);
    // The library runs only where the daemon runs it: in its helper, whose
    // user only root may give.
    if (!runsAsRoot())
        return cannotTell(DoctorText::tr("the token library's checks need root: run ukeyctl doctor as root to "
                                         "test-load %1")
                              .arg(path));
    survey.probe = probeTokenLibrary({path, survey.unit.memoryDenyWriteExecute, survey.daemon.pid});
    if (survey.probe.failedInLoading())
        return problem(
            survey.probe.stalledIn.isEmpty()
                ? DoctorText::tr("loading %1 %2").arg(path, survey.probe.failure)
                : DoctorText::tr("loading %1: %2 %3").arg(path, survey.probe.stalledIn, survey.probe.failure),
            DoctorText::tr("the vendor's library is faulty: ask the vendor for a working one."));
    if (!survey.probe.loaded)
        return loadFailure(path, survey.probe.loadError);
    if (!survey.probe.wideUlong.isEmpty())
        return builtForWideUlong(path, survey.probe.wideUlong);
    return withLayoutSeen(
        survey,
        loadedAsUnitLoadsIt(
            survey, elf,
            DoctorText::tr("%1: readable %2 shared library").arg(path, describeElf(elf.elfClass, elf.machine))));
}

Finding checkEntryPoints(Survey &survey)
{
    if (!runsAsRoot())
        return cannotTell(DoctorText::tr("the token library's checks need root (see token library)"));
    if (!survey.probe.loaded)
        return cannotTell(DoctorText::tr("the token library is not usable (see token library)"));
    const QString &path = survey.libraryPath;
    const QStringList called = survey.probe.missingCalled();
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

namespace {

// When a journal line was written, in local time.
QString journalTime(qint64 realtimeUs)
{
    return QDateTime::fromMSecsSinceEpoch(realtimeUs / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString itemJoiner()
{
    return DoctorText::tr(", ", "joins items of a list");
}

// A finding of several parts: the worst verdict, the details and fixes in order.
Finding combined(const QList<Finding> &parts)
{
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
    return unconfined.endsWith(QLatin1String(": not supported by this kernel"))
           || unconfined.endsWith(QLatin1String(": not supported by this build"))
           || unconfined.endsWith(QLatin1String(": no filter for this architecture"))
           || unconfined.endsWith(QLatin1String(": not supported under emulation"));
}

QStringList unconfinedItems(const HelperJournal::Start *start)
{
    return start && !start->unconfined.isEmpty() ? start->unconfined.split(QStringLiteral("; ")) : QStringList();
}

// What /proc shows of the helper's confinement, in words, and what it lacks.
QStringList confinementSeen(const LibraryHelper &helper, const QStringList &unconfined, QStringList &lacking)
{
    QStringList seen;
    if (helper.capabilitiesKnown && helper.effectiveCapabilities == 0)
        seen << DoctorText::tr("no capabilities");
    else if (helper.capabilitiesKnown)
        lacking << DoctorText::tr("capabilities %1").arg(QString::number(helper.effectiveCapabilities, 16));
    if (helper.noNewPrivileges)
        seen << DoctorText::tr("no new privileges");
    else
        lacking << DoctorText::tr("new privileges allowed");
    const bool seccompLacked = std::any_of(unconfined.begin(), unconfined.end(), [](const QString &item) {
        return item.startsWith(QLatin1String("seccomp:")) && lackedBySystem(item);
    });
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
    return landlock.hasMatch() ? landlock.captured() : QString();
}

// The user the helper runs as, when it is one of its own: nothing of the
// daemon's is then the library's to write, read or signal, whatever walls
// this kernel lacks.
QString ownUser(const LibraryHelper &helper)
{
    if (!helper.uidKnown || helper.uid == 0)
        return QString();
    const passwd *user = getpwuid(helper.uid);
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(helper.uid);
}

// What a wall this kernel lacks leaves open to the library, running as user.
QString leftOpen(const QString &wall, const QString &user)
{
    if (wall == QLatin1String("landlock"))
        return DoctorText::tr("it may write whatever the user %1 may, which is nothing of the daemon's").arg(user);
    if (wall == QLatin1String("seccomp"))
        return DoctorText::tr("it may open sockets of every family the unit allows (unix and netlink)");
    return DoctorText::tr("nothing of the daemon's, which the user %1 cannot reach").arg(user);
}

// What the helper could not apply, as its journal line says. Its own user is
// told apart: it is the wall that keeps the daemon's files and process out of
// the library's reach.
Finding unconfinedFinding(const QString &item, const QString &user)
{
    const QString what = item.section(QLatin1Char(':'), 0, 0);
    if (what == QLatin1String("own user"))
        return ok(QString());
    if (item.endsWith(QLatin1String(": not supported by this kernel")))
        return ok(DoctorText::tr("without %1, which this kernel does not have (an older kernel: nothing to mend "
                                 "here): %2")
                      .arg(what, user.isEmpty() ? DoctorText::tr("with the process running as root, this leaves "
                                                                 "the daemon's files open to it")
                                                : leftOpen(what, user)));
    if (lackedBySystem(item))
        return ok(
            DoctorText::tr("without %1: %2 (nothing to mend here)").arg(what, item.section(QStringLiteral(": "), 1)));
    return problem(DoctorText::tr("not fully confined: %1").arg(item),
                   DoctorText::tr("the daemon could not confine the token library's process: mend that "
                                  "(journalctl -u %1 -b), then run %2.")
                       .arg(kUnit, kRestart));
}

QString createUserFix()
{
    return DoctorText::tr("create the token library's user (systemd-sysusers %1, or reinstall the package), then "
                          "run %2.")
        .arg(QStringLiteral("lirn-ukey-driver-vevovo.conf"), kRestart);
}

// A helper left as root (a daemon of before it refused to start one): the
// library may read the records and /etc/shadow, write what landlock does
// not stop, and signal the daemon unless landlock scopes signals (ABI 6).
Finding rootHelper(const LibraryHelper &helper)
{
    return problem(DoctorText::tr("process %1 runs as root: the token library can read the records and "
                                  "/etc/shadow, and write and signal what landlock does not keep from it")
                       .arg(QString::number(helper.pid)),
                   createUserFix());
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
    const QString user = ownUser(helper);
    if (!user.isEmpty())
        seen.prepend(DoctorText::tr("user %1").arg(user));
    QList<Finding> parts = {
        ok(DoctorText::tr("process %1 (%2) holds %3: %4")
               .arg(QString::number(helper.pid), helper.program, survey.libraryPath, seen.join(itemJoiner())))};
    if (user.isEmpty())
        parts << rootHelper(helper);
    for (const QString &item : unconfined)
        parts << unconfinedFinding(item, user);
    if (!lacking.isEmpty())
        parts << problem(
            DoctorText::tr("process %1 runs with %2").arg(QString::number(helper.pid), lacking.join(itemJoiner())),
            DoctorText::tr("the token library's process could not confine itself: read why in "
                           "journalctl -u %1 -b, mend that, then run %2.")
                .arg(kUnit, kRestart));
    return combined(parts);
}

// Which process holds the library, if any.
Finding libraryHolder(const Survey &survey, const HelperJournal &journal, bool backOffInForce)
{
    if (survey.daemon.pid <= 0 && !runsAsRoot())
        return cannotTell(DoctorText::tr("the daemon is not running, so no process holds the token library"));
    if (survey.daemon.pid <= 0)
        return cannotTell(DoctorText::tr("the daemon is not running, so no process holds the token library (the "
                                         "token library check test-loaded it)"));
    const LibraryHelper helper = findLibraryHelper(survey.daemon.pid);
    if (helper.pid > 0)
        return runningHelper(survey, helper, journal);
    // The daemon's words: "this system has no user ..." or "this daemon may not become ...".
    if (!journal.notStartedAsRoot.isEmpty())
        return problem(
            DoctorText::tr("the daemon starts no process for the token library: %1").arg(journal.notStartedAsRoot),
            journal.notStartedAsRoot.startsWith(QLatin1String("this system has no user"))
                ? createUserFix()
                : DoctorText::tr("start the daemon as its unit does (it needs CAP_SETUID and CAP_SETGID "
                                 "to give the token library a user of its own): %1.")
                      .arg(kRestart));
    if (!survey.probe.usable())
        return ok(DoctorText::tr("the daemon does not use %1 (see token library and entry points), so no process "
                                 "holds it")
                      .arg(survey.libraryPath));
    if (backOffInForce)
        return ok(QString());
    return ok(DoctorText::tr("no process holds the token library now; the daemon starts one at its next token call"));
}

// "SKF_VerifyPIN stalled 2 times", "SKF_EnumDev: the process died (killed by signal 11 (...)) once".
QString failuresText(const HelperJournal::Failures &failures)
{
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
    if (journal.failures.isEmpty())
        return ok(QString());
    QStringList texts;
    for (const HelperJournal::Failures &failures : journal.failures)
        texts << failuresWhen(failures);
    const QStringList entryPoints = journal.failedEntryPoints();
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
    return backOff.writtenUs + qint64(backOff.forSeconds) * 1000000;
}

// The back-off is the running daemon's: it ends with its time, when a helper
// starts again, or with the daemon.
bool backOffInForce(const Survey &survey, const HelperJournal &journal)
{
    const HelperJournal::BackOff &backOff = journal.backOff;
    return survey.daemon.pid > 0 && backOff.written && !backOff.helperStartedSince
           && QDateTime::currentMSecsSinceEpoch() * 1000 < backOffEndsUs(backOff);
}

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
    return qint64(file.st_ctim.tv_sec) * 1000000 + file.st_ctim.tv_nsec / 1000;
}

} // namespace

Finding checkLibraryProcess(Survey &survey)
{
    HelperJournal journal;
    QList<Finding> parts;
    const qint64 changedUs = libraryChangedUs(survey.libraryPath);
    if (systemdRunning()) {
        const UnitJournal &unit = unitJournal(survey);
        journal = readHelperJournal(unit.lines, changedUs);
        if (!unit.error.isEmpty())
            parts << ok(unit.error);
    }
    parts.prepend(libraryHolder(survey, journal, backOffInForce(survey, journal)));
    parts << libraryFailures(journal) << earlierLibraryFailures(survey, journal, changedUs)
          << libraryBackOff(survey, journal);
    return combined(parts);
}

// ------------------------------------------------------------ the token's device nodes

// The nodes the package's udev rule gives the helper's group (a token's USB
// device and hidraw nodes, an administrator's tagged node, never a
// keyboard's): the helper opens a token through them.
Finding checkTokenDevices(Survey &)
{
    const QString group = QLatin1String(skf::kHelperUser);
    gid_t gid;
    if (!skf::helperGroup(gid))
        return problem(
            DoctorText::tr("this system has no group %1: the token library's process can open no token").arg(group),
            DoctorText::tr("reinstall the package, which makes the group, then run udevadm trigger "
                           "--subsystem-match=usb --subsystem-match=hidraw and %1.")
                .arg(kRestart));
    QStringList nodes;
    for (const std::string &node : skf::groupDeviceNodes(gid, true))
        nodes << QString::fromStdString(node);
    if (nodes.isEmpty())
        return ok(
            DoctorText::tr("no device node is open to the group %1 now (a token plugged in gets one)").arg(group));
    return ok(
        DoctorText::tr("the token library's process (group %1) may open %2").arg(group, nodes.join(itemJoiner())));
}

} // namespace doctor
} // namespace ukeyctl
