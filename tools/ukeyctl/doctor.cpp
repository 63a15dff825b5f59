#include "doctor.h"

#include "elf_file.h"
#include "host_facts.h"
#include "token_probe.h"

#include "host/paths.h"
#include "host/prompt_language.h"
#include "host/shell.h"
#include "host/user_ids.h"
#include "service/bus_names.h"
#include "skf/library_path.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <elf.h>
#include <stdio.h>
#include <sys/stat.h>


namespace ukeyctl
{
namespace
{

const QString kUnit = QLatin1String(bus::kUnitName);
const QString kRestart = QStringLiteral("systemctl restart ") + kUnit;
const QString kDatabase = QLatin1String(paths::kFrameworkDatabase);
const QString kDriverSymlink = QLatin1String(paths::kDriverSymlink);
const QString kMarker = QLatin1String(paths::kPresenceMarker);
const QString kDataDir = QLatin1String(paths::kDataDir);

enum class Verdict { Ok, Problem, CannotTell };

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
// How long doctor waits for each answer of a running daemon.
constexpr int kDaemonAnswersMs = 5000;
// How many of the unit's last journal lines a stalled start shows.
constexpr int kLastLines = 5;

// What the checks learn on the way, for the checks after them.
struct Survey {
    UnitState unit;
    DaemonOnBus daemon;
    QString libraryPath;
    ProbeResult probe;              // the test-load, once the file looks like one
    bool presenceKnown = false;     // whether the daemon would count a token
    bool present = false;
};

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// "1 record", "2 records".
QString counted(int count, const QString &noun)
{
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

QString presenceText(bool present)
{
    return present ? QStringLiteral("a token is plugged in") : QStringLiteral("no token is plugged in");
}

// ------------------------------------------------------------ the checks

// The unit's last journal lines since its start, for a start that does not end.
QString lastJournalLines()
{
    const JournalSince journal = readJournalSinceStart(kUnit);
    if (!journal.error.isEmpty())
        return journal.error;
    if (journal.lines.isEmpty())
        return QStringLiteral("it has written nothing since it started");
    return QStringLiteral("its last lines: ") +
           journal.lines.mid(journal.lines.size() - kLastLines).join(QStringLiteral(" | "));
}

Finding checkUnitStarting(const Survey &survey, const QString &state)
{
    const qint64 seconds = survey.unit.secondsInState;
    if (seconds < kStartTakesSeconds)
        return cannotTell(kUnit + QStringLiteral(" is starting (") + state +
                          (seconds < 0 ? QString() : QStringLiteral(", for %1 s").arg(seconds)) +
                          QStringLiteral("); run ukeyctl doctor again in a moment"));
    return problem(kUnit + QStringLiteral(" has been starting for %1 s (").arg(seconds) + state +
                       QStringLiteral("), longer than its start takes: it is stalled in its start-up; ") +
                       lastJournalLines(),
                   QStringLiteral("mend what stalls it (the token library and the framework's database "
                                  "below, journalctl -u ") +
                       kUnit + QStringLiteral(" -b), then run ") + kRestart + QLatin1Char('.'));
}

// What the journal says of a token call that did not return, the reason the
// driver gives up on itself: " after its token library stalled: LINE", or "".
QString stallOfLastStart()
{
    const QString stall = readJournalSinceStart(kUnit).stall;
    return stall.isEmpty() ? QString() : QStringLiteral(" after its token library stalled: ") + stall;
}

// Masked: nothing starts the daemon, and the bus refuses its callers. The
// driver masks its own unit until the next boot once systemd has given up
// restarting it; an administrator may have masked it too.
Finding checkUnitMasked()
{
    const QString stall = stallOfLastStart();
    return problem(kUnit + QStringLiteral(" is masked: nothing starts it and the bus refuses its callers") +
                       (stall.isEmpty() ? QString()
                                        : QStringLiteral("; the driver masked it until the next boot, systemd "
                                                         "having given up restarting it") +
                                              stall),
                   QStringLiteral("mend what stalls (the token library below), then run systemctl unmask "
                                  "--runtime ") +
                       kUnit + QStringLiteral(" (systemctl unmask ") + kUnit +
                       QStringLiteral(" if an administrator masked it), systemctl reset-failed ") + kUnit +
                       QStringLiteral(" and ") + kRestart + QLatin1Char('.'));
}

Finding checkUnit(Survey &survey)
{
    survey.daemon = daemonOnBus();
    if (!systemdRunning())
        return cannotTell(QStringLiteral("systemd is not running here; ") + survey.daemon.description);
    survey.unit = readUnitState(kUnit);
    if (!survey.unit.error.isEmpty())
        return cannotTell(survey.unit.error);
    const QString state = survey.unit.activeState + QLatin1Char('/') + survey.unit.subState;
    if (survey.unit.loadState == QLatin1String("masked"))
        return checkUnitMasked();
    if (survey.unit.loadState != QLatin1String("loaded"))
        return problem(kUnit + QStringLiteral(" is not installed (") + survey.unit.loadState +
                           QLatin1Char(')'),
                       QStringLiteral("install the lirn-ukey-driver-vevovo package again, then run "
                                      "systemctl daemon-reload."));
    if (survey.unit.activeState == QLatin1String("failed") ||
        survey.unit.subState == QLatin1String("auto-restart"))
        return problem(kUnit + QStringLiteral(" failed (") + survey.unit.result + QLatin1Char(')') +
                           stallOfLastStart(),
                       QStringLiteral("read why in journalctl -u ") + kUnit +
                           QStringLiteral(" -b, mend that, then run ") + kRestart + QLatin1Char('.'));
    if (survey.unit.activeState == QLatin1String("activating"))
        return checkUnitStarting(survey, state);
    if (survey.unit.activeState == QLatin1String("active"))
        return ok(kUnit + QStringLiteral(" is running (") + state + QStringLiteral(", pid ") +
                  survey.unit.mainPid + QLatin1Char(')'));
    return ok(kUnit + QStringLiteral(" is installed and ") + state +
              QStringLiteral("; the bus starts it at the first call"));
}

Finding checkBusPolicy(Survey &)
{
    const BusPolicy policy = findBusPolicy();
    if (policy.file.isEmpty())
        return problem(
            QStringLiteral("no bus policy for ") + QLatin1String(bus::kServiceName) + QStringLiteral(" in ") +
                busPolicyDirectories().join(QStringLiteral(" or ")) +
                QStringLiteral(": the bus lets nobody own the driver's name"),
            QStringLiteral("install the lirn-ukey-driver-vevovo package again, which puts it in ") +
                busPolicyDirectories().first() + QLatin1Char('.'));
    if (!policy.error.isEmpty())
        return problem(
            policy.file + QLatin1Char(' ') + policy.error,
            QStringLiteral("restore the file from the lirn-ukey-driver-vevovo package (apt install "
                           "--reinstall lirn-ukey-driver-vevovo)."));
    return ok(policy.file + QStringLiteral(" lets root own and call ") + QLatin1String(bus::kServiceName));
}

Finding libraryNotInstalled(const QString &what, const QString &arch)
{
    return problem(what, QStringLiteral("install the vendor's token library for ") + arch +
                             QStringLiteral(" as this file (it is not part of the package), then run ") +
                             kRestart + QLatin1Char('.'));
}

QString stackNeed(const ElfFacts &elf)
{
    return elf.gnuStackHeader || !elf.unreadable.isEmpty()
               ? QStringLiteral("asks for an executable stack (PT_GNU_STACK RWX)")
               : QStringLiteral("has no PT_GNU_STACK header, so the loader gives it an executable stack");
}

// What the unit's MemoryDenyWriteExecute=yes refuses to a file the library
// brings along: what names the file and its need, loaderSays the loader's
// words where it was tried.
Finding forbiddenByUnit(const QString &what, const QString &loaderSays = QString())
{
    QString detail = what + QStringLiteral(", which the unit forbids (MemoryDenyWriteExecute=yes): the "
                                           "daemon cannot load it");
    if (!loaderSays.isEmpty())
        detail += QStringLiteral(" (the loader says: ") + loaderSays + QLatin1Char(')');
    return problem(detail, QStringLiteral("allow it with a drop-in (systemctl edit ") + kUnit +
                               QStringLiteral(", add MemoryDenyWriteExecute=no under [Service]), then run ") +
                               kRestart + QLatin1Char('.'));
}

// The loader's words are "FILE: reason", FILE the library or one of the
// libraries it needs.
Finding loadFailure(const QString &path, const QString &error)
{
    const bool stack = error.contains(QLatin1String("executable stack"));
    // "cannot make segment writable for relocation", "cannot restore segment prot after reloc"
    const bool relocations = error.contains(QLatin1String("reloc"));
    if (!stack && !relocations)
        return problem(path + QStringLiteral(" cannot be loaded: ") + error,
                       QStringLiteral("install what the loader names as missing (ldd ") + path +
                           QStringLiteral(" lists what it needs), then run ") + kRestart + QLatin1Char('.'));
    const QString file = dependencyPath(path, error.section(QStringLiteral(": "), 0, 0));
    const QString who =
        file == path ? path : path + QStringLiteral(" needs ") + file + QStringLiteral(", which");
    const QString need = stack ? stackNeed(readElfFacts(file))
                               : QStringLiteral("has text relocations (the loader must write to its code)");
    return forbiddenByUnit(who + QLatin1Char(' ') + need, error);
}

// The library loaded in the test child. Where the unit's memory protection
// cannot be had here (qemu-user refuses it), its ELF headers tell what they can.
Finding loadedAsUnitLoadsIt(const Survey &survey, const ElfFacts &elf, const QString &what)
{
    if (!survey.unit.memoryDenyWriteExecute) {
        if (elf.executableStack)
            return ok(what + QStringLiteral("; it ") + stackNeed(elf) +
                      QStringLiteral(", which the unit allows (MemoryDenyWriteExecute=no)"));
        return ok(what + QStringLiteral(", loaded without capabilities as the unit loads it"));
    }
    if (!survey.probe.protection.isEmpty())
        return ok(what + QStringLiteral(", loaded as the unit loads it (no writable executable memory, no "
                                        "capabilities)"));
    if (elf.executableStack)
        return forbiddenByUnit(survey.libraryPath + QLatin1Char(' ') + stackNeed(elf));
    if (elf.textRelocations)
        return forbiddenByUnit(survey.libraryPath +
                               QStringLiteral(" has text relocations (the loader must write to its code)"));
    return ok(what + QStringLiteral(", no executable stack and no text relocations by its headers (the "
                                    "unit's memory protection cannot be tried here: ") +
              survey.probe.setup + QLatin1Char(')'));
}

Finding checkTokenLibrary(Survey &survey)
{
    const QString arch = machineArchitecture();
    survey.libraryPath = QString::fromLocal8Bit(libraryPathForArch(arch.toLocal8Bit().constData()));
    const QString &path = survey.libraryPath;
    if (path.isEmpty())
        return problem(QStringLiteral("the driver knows no token library for the architecture ") +
                           quoted(arch),
                       QStringLiteral("none on this machine: the driver supports x86_64, aarch64, mips64 and "
                                      "loongarch64."));
    struct stat file;
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return libraryNotInstalled(
            path + QStringLiteral(" (for ") + arch + QStringLiteral(") does not exist"), arch);
    if (!S_ISREG(file.st_mode))
        return libraryNotInstalled(path + QStringLiteral(" is not a regular file"), arch);
    if (!readableByRootWithoutCapabilities(file))
        return problem(path + QStringLiteral(" cannot be read by the daemon, root without capabilities (") +
                           ownerAndMode(file) + QLatin1Char(')'),
                       QStringLiteral("make it readable: chown root:root ") + path +
                           QStringLiteral(" && chmod 0644 ") + path + QLatin1Char('.'));
    const ElfFacts elf = readElfFacts(path);
    if (!elf.unreadable.isEmpty())
        return libraryNotInstalled(path + QStringLiteral(" is no shared library: ") + elf.unreadable, arch);
    const bool otherMachine = thisElfMachine() != EM_NONE && elf.machine != thisElfMachine();
    if (elf.elfClass != thisElfClass() || otherMachine)
        return libraryNotInstalled(path + QStringLiteral(" is a ") + describeElfClass(elf.elfClass) +
                                       QLatin1Char(' ') + describeElfMachine(elf.machine) +
                                       QStringLiteral(" library; this machine loads ") +
                                       describeElfClass(thisElfClass()) + QLatin1Char(' ') +
                                       describeElfMachine(thisElfMachine()) + QStringLiteral(" ones"),
                                   arch);
    if (elf.type != ET_DYN)
        return libraryNotInstalled(path + QStringLiteral(" is an ELF file but no shared library"), arch);
    survey.probe = probeTokenLibrary({path, survey.unit.memoryDenyWriteExecute, survey.daemon.pid});
    const QString kind = describeElfClass(elf.elfClass) + QLatin1Char(' ') + describeElfMachine(elf.machine) +
                         QStringLiteral(" shared library");
    if (survey.probe.failedInLoading())
        return problem(QStringLiteral("loading ") + path + QLatin1Char(' ') + survey.probe.failure,
                       QStringLiteral("the vendor's library is faulty: ask the vendor for a working one."));
    if (!survey.probe.loaded)
        return loadFailure(path, survey.probe.loadError);
    return loadedAsUnitLoadsIt(survey, elf, path + QStringLiteral(": readable ") + kind);
}

Finding checkEntryPoints(Survey &survey)
{
    if (!survey.probe.loaded)
        return cannotTell(QStringLiteral("the token library is not usable (see token library)"));
    const QString &path = survey.libraryPath;
    const QStringList called = survey.probe.missingCalled();
    if (!called.isEmpty())
        return problem(
            path + QStringLiteral(" lacks ") + called.join(QStringLiteral(", ")) +
                QStringLiteral(", which the driver calls: the daemon does not use it"),
            QStringLiteral("install the vendor's complete token library; this one cannot serve the "
                           "driver."));
    const QStringList missing = survey.probe.missing;
    if (!missing.isEmpty())
        return ok(QStringLiteral("every entry point the driver calls is there; it lacks ") +
                  missing.join(QStringLiteral(", ")) + QStringLiteral(", which the driver never calls"));
    return ok(QStringLiteral("all the entry points the driver looks up are there"));
}

Finding checkJournal(Survey &survey)
{
    if (!systemdRunning())
        return cannotTell(QStringLiteral("no systemd journal here"));
    const JournalSince journal = readJournalSinceStart(kUnit);
    if (!journal.error.isEmpty())
        return cannotTell(journal.error);
    if (!journal.started)
        return cannotTell(QStringLiteral("the daemon has not started since boot"));
    if (journal.complaints.isEmpty())
        return ok(QStringLiteral("the daemon's last start loaded ") + survey.libraryPath +
                  QStringLiteral(" and recorded presence without complaint"));
    return problem(QStringLiteral("since its last start the daemon said: ") +
                       journal.complaints.join(QStringLiteral(" | ")),
                   QStringLiteral("mend what these lines name (the other checks say how), then run ") +
                       kRestart + QLatin1Char('.'));
}

QString tokensText(int count, const QString &names, const TokenSurvey &tokens)
{
    QString detail = counted(count, QStringLiteral("token")) + QStringLiteral(": ") + names;
    if (tokens.applicationsListed())
        return detail + QStringLiteral("; the daemon uses the first, which holds ") +
               counted(int(tokens.applications.size()), QStringLiteral("application"));
    return detail + QStringLiteral("; its applications cannot be listed: ") + tokens.applicationsFailure;
}

// While the daemon runs, the token is its own: doctor reports what the daemon
// counts instead of connecting to the token itself.
Finding tokenAsTheDaemonCountsIt(Survey &survey)
{
    const QString daemon = QStringLiteral("the daemon (pid %1)").arg(survey.daemon.pid);
    const DaemonTokenView view = askDaemonForToken(kDaemonAnswersMs);
    if (!view.error.isEmpty())
        return problem(daemon + QStringLiteral(" does not answer: ") + view.error +
                           QStringLiteral(" (it may be stalled in the token library)"),
                       QStringLiteral("read journalctl -u ") + kUnit + QStringLiteral(" -b, then run ") +
                           kRestart + QLatin1Char('.'));
    survey.presenceKnown = true;
    survey.present = view.count > 0;
    const TokenSurvey &tokens = survey.probe.tokens;
    if (!survey.present)
        return problem(daemon + QStringLiteral(" counts no token") +
                           (tokens.failure.isEmpty()
                                ? QString()
                                : QStringLiteral("; listing the tokens here: ") + tokens.failure),
                       QStringLiteral("plug in the token (lsusb should list it)."));
    return ok(daemon + QStringLiteral(" counts ") + tokensText(view.count, quoted(view.label), tokens));
}

Finding checkToken(Survey &survey)
{
    if (!survey.probe.usable()) {
        survey.presenceKnown = true;   // the daemon counts no token without a usable library
        return cannotTell(
            QStringLiteral("the daemon cannot use the token library (see above), so it counts no "
                           "token"));
    }
    if (survey.daemon.pid > 0)
        return tokenAsTheDaemonCountsIt(survey);
    const TokenSurvey &tokens = survey.probe.tokens;
    if (!tokens.failure.isEmpty())
        return problem(
            QStringLiteral("the token library cannot list tokens: ") + tokens.failure,
            QStringLiteral("plug the token out and in again; if that does not help, the token or its "
                           "library is faulty."));
    survey.presenceKnown = true;
    survey.present = !tokens.tokens.empty();
    if (!survey.present)
        return problem(QStringLiteral("the token library lists no token"),
                       QStringLiteral("plug in the token (lsusb should list it)."));
    QStringList names;
    for (const std::string &name : tokens.tokens)
        names << quoted(QString::fromLocal8Bit(name.c_str()));
    const QString detail = tokensText(names.size(), names.join(QStringLiteral(", ")), tokens);
    if (!survey.probe.failure.isEmpty())
        return problem(detail, QStringLiteral("plug the token out and in again; if that does not help, the "
                                              "token or its library is faulty."));
    return ok(detail);
}

Finding checkPresenceMarker(Survey &survey)
{
    if (!QFileInfo(QFileInfo(kMarker).path()).isDir())
        return problem(QFileInfo(kMarker).path() +
                           QStringLiteral(" does not exist, so the daemon cannot mark the "
                                          "token's presence"),
                       QStringLiteral("create it (mkdir -m 0755 ") + QFileInfo(kMarker).path() +
                           QStringLiteral("), then run ") + kRestart + QLatin1Char('.'));
    if (!survey.presenceKnown)
        return cannotTell(QStringLiteral("the token's presence is unknown (see token)"));
    struct stat marker;
    const bool exists = ::lstat(QFile::encodeName(kMarker).constData(), &marker) == 0;
    if (exists && !S_ISREG(marker.st_mode))
        return problem(kMarker + QStringLiteral(" is not a regular file"),
                       QStringLiteral("remove it, then run ") + kRestart + QLatin1Char('.'));
    if (exists != survey.present)
        return problem(kMarker + (exists ? QStringLiteral(" exists") : QStringLiteral(" is absent")) +
                           QStringLiteral(", but ") + presenceText(survey.present),
                       QStringLiteral("run ") + kRestart +
                           QStringLiteral(": the daemon marks presence when it starts."));
    return ok(kMarker + (exists ? QStringLiteral(" exists") : QStringLiteral(" is absent")) +
              QStringLiteral(", and ") + presenceText(survey.present));
}

// The database and its directory, as the daemon (root without capabilities)
// must find them to update them: a problem, or ok with no detail.
Finding databaseFileFinding()
{
    const QString directory = QFileInfo(kDatabase).path();
    struct stat file;
    if (::stat(QFile::encodeName(kDatabase).constData(), &file) != 0)
        return problem(
            kDatabase + QStringLiteral(" does not exist"),
            QStringLiteral("install or start the host authentication framework, which creates it, then "
                           "run ") +
                kRestart + QLatin1Char('.'));
    for (const QString &path : {directory, kDatabase}) {
        struct stat entry;
        if (::stat(QFile::encodeName(path).constData(), &entry) != 0)
            continue;
        if (entry.st_uid != 0)
            return problem(path + QStringLiteral(" is not owned by root (") + ownerAndMode(entry) +
                               QStringLiteral("): the daemon, root without capabilities, cannot write it"),
                           QStringLiteral("chown root ") + path + QStringLiteral(", then run ") + kRestart +
                               QLatin1Char('.'));
        if (!(entry.st_mode & S_IWUSR))
            return problem(path + QStringLiteral(" is read-only (") + ownerAndMode(entry) +
                               QStringLiteral("): the daemon, root without capabilities, cannot write it"),
                           QStringLiteral("chmod u+w ") + path + QStringLiteral(", then run ") + kRestart +
                               QLatin1Char('.'));
    }
    if (onReadOnlyFileSystem(directory))
        return problem(directory + QStringLiteral(" is on a read-only file system"),
                       QStringLiteral("mount it read-write, then run ") + kRestart + QLatin1Char('.'));
    return ok(QString());
}

// A database another process holds locked is not damaged: whether it is
// right cannot be told until the lock goes.
Finding lockedOr(const QSqlError &error, const Finding &otherwise)
{
    const QString code = error.nativeErrorCode();
    if (code != QLatin1String("5") && code != QLatin1String("6"))   // SQLITE_BUSY, SQLITE_LOCKED
        return otherwise;
    const QString holder = lockHolder(kDatabase);
    return cannotTell(kDatabase + QStringLiteral(" is locked by ") +
                      (holder.isEmpty() ? QStringLiteral("another process") : holder) +
                      QStringLiteral(" (") + error.databaseText() +
                      QStringLiteral("); while it is, the daemon cannot record presence in it either"));
}

// This driver's row, read through a read-only connection of its own.
Finding databaseRowFinding(QSqlDatabase &db, const Survey &survey)
{
    if (!db.open())
        return problem(
            kDatabase + QStringLiteral(" cannot be opened: ") + db.lastError().text(),
            QStringLiteral("restore the framework's database from a backup or reinstall the framework."));
    QSqlQuery table(db);
    if (!table.exec(QStringLiteral("select 1 from sqlite_master where type = 'table' and name = 'dev_info'")))
        return lockedOr(table.lastError(),
                        problem(kDatabase + QStringLiteral(" cannot be read: ") + table.lastError().text(),
                                QStringLiteral("restore the framework's database from a backup or reinstall "
                                               "the framework.")));
    if (!table.next())
        return problem(
            kDatabase + QStringLiteral(" has no table dev_info"),
            QStringLiteral("reinstall the host authentication framework: its database is incomplete."));
    QSqlQuery query(db);
    query.prepare(QStringLiteral("select status from dev_info where symlink = :symlink"));
    query.bindValue(QStringLiteral(":symlink"), kDriverSymlink);
    if (!query.exec())
        return lockedOr(query.lastError(),
                        problem(QStringLiteral("dev_info cannot be read: ") + query.lastError().text(),
                                QStringLiteral("reinstall the host authentication framework: its database is "
                                               "damaged.")));
    if (!query.next())
        return problem(
            QStringLiteral("dev_info has no row for this driver (symlink '") + kDriverSymlink +
                QStringLiteral("'), so the framework does not know it"),
            QStringLiteral("register the UKey driver with the framework again (its row in dev_info has "
                           "symlink '") +
                kDriverSymlink + QStringLiteral("')."));
    const QVariant status = query.value(0);
    const QString statusText =
        QStringLiteral("the row '") + kDriverSymlink + QStringLiteral("' has status ") + status.toString();
    const QString setToZero = QStringLiteral("sqlite3 ") + kDatabase +
                              QStringLiteral(" \"update dev_info set status = 0 where symlink = '") +
                              kDriverSymlink + QStringLiteral("'\"");
    if (status.toString() != QLatin1String("0") && status.toString() != QLatin1String("1"))
        return problem(statusText + QStringLiteral(", which the daemon never changes (it sets 0 or 1)"),
                       QStringLiteral("reset it with ") + setToZero + QStringLiteral(", then run ") +
                           kRestart + QLatin1Char('.'));
    if (!survey.presenceKnown)
        return ok(statusText + QStringLiteral(" (whether a token is plugged in is unknown)"));
    if ((status.toInt() == 1) != survey.present)
        return problem(statusText + QStringLiteral(", but ") + presenceText(survey.present),
                       QStringLiteral("run ") + kRestart +
                           QStringLiteral(": the daemon records presence when it starts."));
    return ok(statusText + QStringLiteral(", and ") + presenceText(survey.present));
}

Finding checkFrameworkDatabase(Survey &survey)
{
    const Finding file = databaseFileFinding();
    if (file.verdict == Verdict::Problem)
        return file;
    const QString connection = QStringLiteral("ukeyctl-doctor");
    Finding row = ok(QString());
    {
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
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) {
        if (!QFileInfo(parent).isDir())
            return problem(
                parent + QStringLiteral(" does not exist, and the unit needs it (ReadWritePaths=)"),
                QStringLiteral("install the lirn-ukey-driver-vevovo package again, which ships it."));
        return ok(path + QStringLiteral(
                             " is absent: nobody is enrolled; the daemon creates it at the next enrolment"));
    }
    if (S_ISLNK(entry.st_mode))
        return problem(path + QStringLiteral(" is a symbolic link; the daemon keeps no records through one"),
                       QStringLiteral("replace it by a directory: rm ") + path +
                           QStringLiteral(" && mkdir ") + path + QLatin1Char('.'));
    if (!S_ISDIR(entry.st_mode))
        return problem(path + QStringLiteral(" is not a directory, so no enrolment can be recorded"),
                       QStringLiteral("move the file away (mv ") + path + QLatin1Char(' ') + path +
                           QStringLiteral(".old); the daemon creates the directory again."));
    if (entry.st_uid != 0 || !(entry.st_mode & S_IWUSR))
        return problem(path +
                           QStringLiteral(" cannot be written by the daemon, root without capabilities (") +
                           ownerAndMode(entry) + QLatin1Char(')'),
                       QStringLiteral("chown root ") + path + QStringLiteral(" && chmod 0755 ") + path +
                           QLatin1Char('.'));
    const int records =
        QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
    return ok(path + QStringLiteral(" exists and holds ") + counted(records, QStringLiteral("record")));
}

// Users with a record on this host: the names in the data directory.
QSet<QString> recordedUsers()
{
    const QStringList names =
        QDir(kDataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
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
    if (!tokens.applicationsListed() && survey.daemon.pid > 0 && !survey.probe.failure.isEmpty())
        return cannotTell(QStringLiteral("the token's applications cannot be listed: ") +
                          survey.probe.stalledIn + QLatin1Char(' ') + survey.probe.failure +
                          QStringLiteral("; the daemon (pid %1) may hold the token").arg(survey.daemon.pid));
    if (!tokens.applicationsListed())
        return cannotTell(QStringLiteral("the token's applications are unknown (see token)"));
    QSet<QString> onToken;
    QStringList foreign;
    for (const std::string &name : tokens.applications) {
        const QString user = userIdOfApplication(name);
        if (user.isEmpty())
            foreign << quoted(QString::fromLocal8Bit(name.c_str()));
        else
            onToken.insert(user);
    }
    const QSet<QString> recorded = recordedUsers();
    const QSet<QString> withoutApplication = recorded - onToken;
    const QSet<QString> withoutRecord = onToken - recorded;
    QStringList faults;
    QStringList commands;
    if (!withoutApplication.isEmpty())
        faults << sortedList(withoutApplication) +
                      QStringLiteral(
                          ": a record on this host but no application on the token, so cannot log in with "
                          "the token");
    if (!withoutRecord.isEmpty())
        faults << sortedList(withoutRecord) +
                      QStringLiteral(
                          ": an application on the token but no record on this host, so cannot log in, "
                          "and the token refuses new enrolments");
    if (!foreign.isEmpty())
        faults << QStringLiteral("the token holds applications that name no user: ") +
                      foreign.join(QStringLiteral(", "));
    if (faults.isEmpty()) {
        if (recorded.isEmpty())
            return ok(QStringLiteral("nobody is enrolled"));
        return ok(QStringLiteral("each enrolment has its record and its application: ") +
                  sortedList(recorded));
    }
    QStringList affected = (withoutApplication + withoutRecord).values();
    affected.sort();
    for (const QString &user : affected)
        commands << QStringLiteral("ukeyctl delete ") + user;
    const QString fix =
        commands.isEmpty() ? QStringLiteral("clear the token with ukeyctl reset, then enrol its users again.")
        : commands.size() == 1
            ? QStringLiteral("clear it with ") + commands.first() + QStringLiteral(", then enrol ") +
                  affected.first() + QStringLiteral(" again (ukeyctl enroll ") + affected.first() +
                  QStringLiteral(").")
            : QStringLiteral("clear them with ") + commands.join(QStringLiteral(" and ")) +
                  QStringLiteral(", then enrol each again (ukeyctl enroll USER).");
    return problem(faults.join(QStringLiteral("; ")), fix);
}

Finding checkPromptLanguage(Survey &)
{
    const PromptLanguage language = promptLanguage(QLatin1String(paths::kLocaleFile));
    return ok((language.chinese ? QStringLiteral("Chinese prompts: ") : QStringLiteral("English prompts: ")) +
              language.reason);
}

struct Check {
    const char *name;
    Finding (*run)(Survey &survey);
};

// In this order: later checks rely on what earlier ones found.
const Check kChecks[] = {
    {"unit", checkUnit},
    {"bus policy", checkBusPolicy},
    {"token library", checkTokenLibrary},
    {"entry points", checkEntryPoints},
    {"journal", checkJournal},
    {"token", checkToken},
    {"presence marker", checkPresenceMarker},
    {"framework database", checkFrameworkDatabase},
    {"data directory", checkDataDirectory},
    {"enrolments", checkEnrolments},
    {"prompt language", checkPromptLanguage},
};

QString verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok: return QStringLiteral("ok");
    case Verdict::Problem: return QStringLiteral("problem");
    case Verdict::CannotTell: return QStringLiteral("cannot tell");
    }
    return QString();
}

void printText(const char *name, const Finding &finding)
{
    printf("%s: %s \u2014 %s\n", name, verdictText(finding.verdict).toUtf8().constData(),
           finding.detail.toUtf8().constData());
    if (finding.verdict == Verdict::Problem)
        printf("  fix: %s\n", finding.fix.toUtf8().constData());
    fflush(stdout);
}

QJsonObject jsonObject(const char *name, const Finding &finding)
{
    return {{QStringLiteral("name"), QLatin1String(name)},
            {QStringLiteral("verdict"), verdictText(finding.verdict)},
            {QStringLiteral("detail"), finding.detail},
            {QStringLiteral("fix"), finding.fix}};
}

}   // namespace

Outcome runDoctor(const Invocation &invocation)
{
    Survey survey;
    QJsonArray checks;
    int problems = 0;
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
        fputs(QJsonDocument(checks).toJson(QJsonDocument::Indented).constData(), stdout);
        fflush(stdout);
    }
    return problems == 0 ? Outcome::success() : Outcome{ExitFailed, QString()};
}

}   // namespace ukeyctl
