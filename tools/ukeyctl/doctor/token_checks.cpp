// The token as the daemon counts it, its presence marker and the framework's
// database row.
#include "checks.h"

#include "host_facts.h"
#include "token_candidates.h"

#include "../fenced_library.h"

#include "host/paths.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sys/stat.h>

namespace ukeyctl {
namespace doctor {
namespace {

// The paths are held as QStrings once, so that each check can pass them to QFileInfo and to
// tr().arg() as they are.
const QString kDatabase = QLatin1String(paths::kFrameworkDatabase);
const QString kDriverSymlink = QLatin1String(paths::kDriverSymlink);
const QString kMarker = QLatin1String(paths::kPresenceMarker);
// How long doctor waits for each answer of a running daemon.
constexpr int kDaemonAnswersMs = 5000;

// Phrases survey.present for the marker and database checks, which compare what they find on disk
// with it.
QString presenceText(bool present)
{
    return present ? DoctorText::tr("a token is plugged in") : DoctorText::tr("no token is plugged in");
}

// The caller passes the names already quoted and joined. With count 2, names "A", "B" and three
// applications listed, this gives: 2 tokens: "A", "B"; the daemon uses the first, which holds 3
// applications.
QString tokensText(int count, const QString &names, const TokenSurvey &tokens)
{
    const QString tokenCount = counted(count, DoctorText::tr("1 token"), DoctorText::tr("%1 tokens"));
    // The applications counted are the probe's, read from the first token. When they could not be
    // listed, applicationsFailure is shown in their place.
    if (tokens.applicationsListed())
        return DoctorText::tr("%1: %2; the daemon uses the first, which holds %3")
            .arg(tokenCount, names,
                 counted(int(tokens.applications.size()), DoctorText::tr("1 application"),
                         DoctorText::tr("%1 applications")));
    return DoctorText::tr("%1: %2; its applications cannot be listed: %3")
        .arg(tokenCount, names, tokens.applicationsFailure);
}

// What the daemon's journal says the library was refused since it started:
// a library that needs something fenced counts no token for that, not for a
// missing token. Empty when the journal cannot tell.
QList<Refusal> refusalsSinceStart(Survey &survey)
{
    QList<Refusal> refusals;
    // Without systemd there is no unit journal to read. The list stays empty, and noTokenCounted
    // falls back to the plain no-token finding with its USB candidates.
    if (!systemdRunning())
        return refusals;
    // Journal lines that parseRefusal cannot split into where and what are dropped, not reported
    // raw.
    for (const QString &line : journalSinceStart(unitJournal(survey)).refusals) {
        Refusal refusal;
        if (parseRefusal(line, &refusal.where, &refusal.what))
            refusals << refusal;
    }
    return refusals;
}

// "SKF_EnumDev opened an IPv4 socket; while loading set up an io_uring"
QString refusalsText(const QList<Refusal> &refusals)
{
    QStringList texts;
    // Each refusal becomes "where what", and the refusals are joined with "; ".
    for (const Refusal &refusal : refusals)
        texts << refusal.where + QLatin1Char(' ') + refusal.what;
    return texts.join(QStringLiteral("; "));
}

// No token, and the USB devices that could be it but are not given to the
// token library, each with the command that grants it.
Finding noToken(const QString &detail)
{
    // With no ungranted device that could be the token, the advice is to plug it in. Otherwise the
    // devices are added to the detail, and their grant commands become the fix.
    const TokenCandidates candidates = ungrantedTokenCandidates();
    if (candidates.devices.isEmpty())
        return problem(detail, DoctorText::tr("plug in the token (lsusb should list it)."));
    return problem(GrantText::tr("%1; USB devices that could be the token are not given to the token library: %2")
                       .arg(detail, candidates.devices),
                   candidates.fix);
}

// A count of no token, with what the library was refused beside it.
Finding noTokenCounted(const QString &detail, const QList<Refusal> &refusals)
{
    // Only refusals change the finding. Without them, a zero count is treated as a token that is
    // missing or not granted.
    if (refusals.isEmpty())
        return noToken(detail);
    Finding finding =
        problem(DoctorText::tr("%1; the token library was refused what it tried (the daemon's journal): %2")
                    .arg(detail, refusalsText(refusals)),
                DoctorText::tr("the token library needs what its process does not allow: ask its vendor for one "
                               "that reaches the token without it, or plug in the token if it is missing."));
    // The refusals are kept on the finding as well as in its text, so that they travel with it as
    // data.
    finding.refusals = refusals;
    return finding;
}

// While the daemon runs, the token is its own: doctor reports what the daemon
// counts instead of connecting to the token itself.
Finding tokenAsTheDaemonCountsIt(Survey &survey)
{
    const QString pid = QString::number(survey.daemon.pid);
    // The daemon gets kDaemonAnswersMs for each answer. If it does not answer,
    // survey.presenceKnown stays unset, so the marker and database checks report that presence is
    // unknown rather than compare against it.
    const DaemonTokenView view = askDaemonForToken(kDaemonAnswersMs);
    if (!view.error.isEmpty())
        return problem(DoctorText::tr("the daemon (pid %1) does not answer: %2 (it may be stalled in the token "
                                      "library)")
                           .arg(pid, view.error),
                       DoctorText::tr("read journalctl -u %1 -b, then run %2.").arg(kUnit, kRestart));
    // Presence is taken from the daemon's count, not from the probe's own listing, because the
    // daemon holds the token.
    survey.presenceKnown = true;
    survey.present = view.count > 0;
    const TokenSurvey &tokens = survey.probe.tokens;
    // The probe's listing failure, if any, is shown beside the daemon's zero count so that both
    // views appear.
    if (!survey.present)
        return noTokenCounted(tokens.failure.isEmpty()
                                  ? DoctorText::tr("the daemon (pid %1) counts no token").arg(pid)
                                  : DoctorText::tr("the daemon (pid %1) counts no token; listing the tokens here: %2")
                                        .arg(pid, tokens.failure),
                              refusalsSinceStart(survey));
    // The count and label come from the daemon; the applications come from the probe
    // (survey.probe.tokens).
    return ok(
        DoctorText::tr("the daemon (pid %1) counts %2").arg(pid, tokensText(view.count, quoted(view.label), tokens)));
}

// Shared by both problem paths of checkToken where the library itself fails while listing tokens.
QString replugFix()
{
    return DoctorText::tr("plug the token out and in again; if that does not help, the token or its library is "
                          "faulty.");
}

} // namespace

// Sets survey.presenceKnown and survey.present, which checkPresenceMarker and
// checkFrameworkDatabase read, so it must run before them. The order of the tests decides whose
// view is used: root first, then a usable library, then a running daemon, and only then the
// probe's own listing.
Finding checkToken(Survey &survey)
{
    // Neither the library nor the daemon (whose bus policy lets only root
    // call it) can be asked: the token's presence stays unknown.
    if (!runsAsRoot())
        return cannotTell(DoctorText::tr("the token library's checks need root (see token library), so the token "
                                         "is not looked for"));
    // Presence counts as known here, meaning the daemon sees none, but survey.present is left as
    // it was and not written.
    if (!survey.probe.usable()) {
        survey.presenceKnown = true; // the daemon counts no token without a usable library
        return cannotTell(DoctorText::tr("the daemon cannot use the token library (see above), so it counts no token"));
    }
    // While a daemon pid is known, its count wins over the probe's listing.
    if (survey.daemon.pid > 0)
        return tokenAsTheDaemonCountsIt(survey);
    const TokenSurvey &tokens = survey.probe.tokens;
    // A listing failure leaves presence unknown: presenceKnown is not set on this path.
    if (!tokens.failure.isEmpty())
        return problem(DoctorText::tr("the token library cannot list tokens: %1").arg(tokens.failure), replugFix());
    survey.presenceKnown = true;
    // Present exactly when the probe listed at least one token name.
    survey.present = !tokens.tokens.empty();
    if (!survey.present)
        return noToken(DoctorText::tr("the token library lists no token"));
    QStringList names;
    // The names come from the library as local 8-bit strings and are quoted one by one.
    for (const std::string &name : tokens.tokens)
        names << quoted(QString::fromLocal8Bit(name.c_str()));
    const QString detail = tokensText(names.size(), names.join(QStringLiteral(", ")), tokens);
    // A later failure of the probe, such as a stall after the listing, makes the finding a problem
    // even though tokens were listed.
    if (!survey.probe.failure.isEmpty())
        return problem(detail, replugFix());
    return ok(detail);
}

Finding checkPresenceMarker(Survey &survey)
{
    // The marker's directory is checked before presence, so a missing directory is reported even
    // when presence is unknown.
    if (!QFileInfo(QFileInfo(kMarker).path()).isDir())
        return problem(
            DoctorText::tr("%1 does not exist, so the daemon cannot mark the token's presence")
                .arg(QFileInfo(kMarker).path()),
            DoctorText::tr("create it (mkdir -m 0755 %1), then run %2.").arg(QFileInfo(kMarker).path(), kRestart));
    if (!survey.presenceKnown)
        return cannotTell(DoctorText::tr("the token's presence is unknown (see token)"));
    struct stat marker;
    // lstat, not stat, so that a symlink at the marker path is itself seen as not a regular file.
    const bool exists = ::lstat(QFile::encodeName(kMarker).constData(), &marker) == 0;
    if (exists && !S_ISREG(marker.st_mode))
        return problem(DoctorText::tr("%1 is not a regular file").arg(kMarker),
                       withRestart(DoctorText::tr("remove it, then run %1.")));
    // The marker must exist exactly when a token is present. For example, a marker that exists
    // while present is false gives "exists, but no token is plugged in".
    if (exists != survey.present)
        return problem((exists ? DoctorText::tr("%1 exists, but %2") : DoctorText::tr("%1 is absent, but %2"))
                           .arg(kMarker, presenceText(survey.present)),
                       withRestart(DoctorText::tr("run %1: the daemon marks presence when it starts.")));
    return ok((exists ? DoctorText::tr("%1 exists, and %2") : DoctorText::tr("%1 is absent, and %2"))
                  .arg(kMarker, presenceText(survey.present)));
}

namespace {

// The database and its directory, as the daemon (root without capabilities)
// must find them to update them: a problem, or ok with no detail.
Finding databaseFileFinding()
{
    const QString directory = QFileInfo(kDatabase).path();
    struct stat file;
    // Only a missing database stops here. A directory that stat cannot read is skipped in the loop
    // below.
    if (::stat(QFile::encodeName(kDatabase).constData(), &file) != 0)
        return problem(DoctorText::tr("%1 does not exist").arg(kDatabase),
                       withRestart(DoctorText::tr("install or start the host authentication framework, which "
                                                  "creates it, then run %1.")));
    // The directory is checked before the file, and the first one not owned by uid 0, or without
    // the owner-write bit, is the one reported.
    for (const QString &path : {directory, kDatabase}) {
        struct stat entry;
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
    // This is checked after ownership and mode, so it is reported only when those are right.
    if (onReadOnlyFileSystem(directory))
        return problem(DoctorText::tr("%1 is on a read-only file system").arg(directory),
                       withRestart(DoctorText::tr("mount it read-write, then run %1.")));
    // An empty detail: the caller uses this finding only to see whether it is a problem.
    return ok(QString());
}

// A database another process holds locked is not damaged: whether it is
// right cannot be told until the lock goes.
Finding lockedOr(const QSqlError &error, const Finding &otherwise)
{
    // Compares SQLite's native code as text. Any other error keeps the caller's own finding.
    const QString code = error.nativeErrorCode();
    if (code != QLatin1String("5") && code != QLatin1String("6")) // SQLITE_BUSY, SQLITE_LOCKED
        return otherwise;
    // When lockHolder cannot name the holder, "another process" stands in the text.
    const QString holder = lockHolder(kDatabase);
    return cannotTell(
        DoctorText::tr("%1 is locked by %2 (%3); while it is, the daemon cannot record presence in "
                       "it either")
            .arg(kDatabase, holder.isEmpty() ? DoctorText::tr("another process") : holder, error.databaseText()));
}

// This driver's row, read through a read-only connection of its own.
Finding databaseRowFinding(QSqlDatabase &db, const Survey &survey)
{
    const QString restore =
        DoctorText::tr("restore the framework's database from a backup or reinstall the framework.");
    // Opened read-only by the caller's connect options, so nothing in the row is ever written
    // here.
    if (!db.open())
        return problem(DoctorText::tr("%1 cannot be opened: %2").arg(kDatabase, db.lastError().text()), restore);
    QSqlQuery table(db);
    // A failure to read sqlite_master may only be a busy or locked database, so lockedOr decides.
    if (!table.exec(QStringLiteral("select 1 from sqlite_master where type = 'table' and name = 'dev_info'")))
        return lockedOr(
            table.lastError(),
            problem(DoctorText::tr("%1 cannot be read: %2").arg(kDatabase, table.lastError().text()), restore));
    if (!table.next())
        return problem(DoctorText::tr("%1 has no table dev_info").arg(kDatabase),
                       DoctorText::tr("reinstall the host authentication framework: its database is incomplete."));
    QSqlQuery query(db);
    // The symlink is bound as a parameter rather than spliced into the SQL.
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
    // The fix shows a sqlite3 command line that sets this driver's row to status 0.
    const QString setToZero = QStringLiteral("sqlite3 ") + kDatabase
                              + QStringLiteral(" \"update dev_info set status = 0 where symlink = '") + kDriverSymlink
                              + QStringLiteral("'\"");
    // Compares the text form. For example, status 2, or NULL (which gives an empty string), is a
    // problem.
    if (status.toString() != QLatin1String("0") && status.toString() != QLatin1String("1"))
        return problem(DoctorText::tr("%1, which the daemon never changes (it sets 0 or 1)").arg(statusText),
                       DoctorText::tr("reset it with %1, then run %2.").arg(setToZero, kRestart));
    // Without a known presence the status cannot be compared, so a valid 0 or 1 is only reported.
    if (!survey.presenceKnown)
        return ok(DoctorText::tr("%1 (whether a token is plugged in is unknown)").arg(statusText));
    // Status 1 stands for present. For example, status 0 while a token is present is a problem.
    if ((status.toInt() == 1) != survey.present)
        return problem(DoctorText::tr("%1, but %2").arg(statusText, presenceText(survey.present)),
                       withRestart(DoctorText::tr("run %1: the daemon records presence when it starts.")));
    return ok(DoctorText::tr("%1, and %2").arg(statusText, presenceText(survey.present)));
}

} // namespace

Finding checkFrameworkDatabase(Survey &survey)
{
    const Finding file = databaseFileFinding();
    // Only a problem from the file checks stops the check; their ok finding, which has no detail,
    // is discarded.
    if (file.verdict == Verdict::Problem)
        return file;
    // A named connection keeps this one apart from Qt's default connection.
    const QString connection = QStringLiteral("ukeyctl-doctor");
    Finding row = ok(QString());
    {
        // The block ends db's life before removeDatabase, which Qt requires for a connection that
        // is still referenced.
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

} // namespace doctor
} // namespace ukeyctl
