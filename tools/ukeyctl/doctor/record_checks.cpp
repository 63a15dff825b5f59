// The records on this host against the token's applications, and the
// language of the prompts.
#include "checks.h"
#include "pin_states.h"

#include "host/journal.h"
#include "host/paths.h"
#include "host/prompt_language.h"
#include "host/user_ids.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>

namespace ukeyctl {
namespace doctor {
namespace {

// Each name in this directory counts as one user's record: the directory check counts them and the
// enrolment check compares them with the token's applications.
const QString kDataDir = QLatin1String(paths::kDataDir);

} // namespace

Finding checkDataDirectory(Survey &)
{
    const QString path = QDir::cleanPath(kDataDir);
    const QString parent = QFileInfo(path).path();
    struct stat entry;
    // lstat does not follow a symbolic link, so a link to a directory reaches the S_ISLNK refusal
    // below instead of passing as a directory; any lstat failure is taken as absence.
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) {
        // Only a missing parent is a fault: the unit's ReadWritePaths= needs the parent, while the
        // directory itself may be absent until the first enrolment.
        if (!QFileInfo(parent).isDir())
            return problem(DoctorText::tr("%1 does not exist, and the unit needs it (ReadWritePaths=)").arg(parent),
                           DoctorText::tr("install the lirn-ukey-driver-vevovo package again, which ships it."));
        return ok(
            DoctorText::tr("%1 is absent: nobody is enrolled; the daemon creates it at the next enrolment").arg(path));
    }
    if (S_ISLNK(entry.st_mode))
        return problem(DoctorText::tr("%1 is a symbolic link; the daemon keeps no records through one").arg(path),
                       DoctorText::tr("replace it by a directory: rm %1 && mkdir %1.").arg(path));
    if (!S_ISDIR(entry.st_mode))
        return problem(
            DoctorText::tr("%1 is not a directory, so no enrolment can be recorded").arg(path),
            DoctorText::tr("move the file away (mv %1 %1.old); the daemon creates the directory again.").arg(path));
    // Both root ownership and the owner's write bit are needed; for example, 0555 owned by root
    // fails, and so does 0755 owned by uid 1000.
    if (entry.st_uid != 0 || !(entry.st_mode & S_IWUSR))
        return problem(DoctorText::tr("%1 cannot be written by the daemon, root without capabilities (%2)")
                           .arg(path, ownerAndMode(entry)),
                       DoctorText::tr("chown root %1 && chmod 0755 %1.").arg(path));
    // Hidden and system entries count too, with the same filter as recordedUsers, so this figure
    // equals the number of names the enrolment check treats as users.
    const int records =
        QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
    return ok(DoctorText::tr("%1 exists and holds %2")
                  .arg(path, counted(records, DoctorText::tr("1 record"), DoctorText::tr("%1 records"))));
}

namespace {

// Users with a record on this host: the names in the data directory.
QSet<QString> recordedUsers()
{
    const QStringList names =
        QDir(kDataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // Every entry becomes a user name, dot-files and non-directories included; no name is checked
    // against the token's naming.
    return QSet<QString>(names.begin(), names.end());
}

QString sortedList(const QSet<QString> &users)
{
    // QSet has no defined order; the names are sorted so the same sets always give the same text.
    QStringList list = users.values();
    list.sort();
    return list.join(QStringLiteral(", "));
}

// The applications named by the last enrolment refused in this boot because
// the token held them, and when; empty without systemd's journal or such a line.
struct Refusal {
    QString applications;
    qint64 writtenUs = 0;
};

// The last matching line wins, because each later match overwrites the earlier one. The
// applications are the text between the fixed start and end, so a line made of the start, "x" and
// the end gives "x".
Refusal lastRefusal(Survey &survey)
{
    Refusal refusal;
    // Without systemd there is no unit journal to read, so the refusal stays empty and only the
    // bare rule is told.
    if (!systemdRunning())
        return refusal;
    const QLatin1String start(journal_lines::kEnrolmentRefused);
    const QLatin1String end(journal_lines::kEnrolmentRefusedEnd);
    for (const JournalLine &line : unitJournal(survey).lines) {
        if (line.text.startsWith(start) && line.text.endsWith(end))
            refusal = {line.text.mid(start.size(), line.text.size() - start.size() - end.size()), line.realtimeUs};
    }
    return refusal;
}

// What an enrolment meets while the token holds applications.
QString enrolmentRefusedWhileHeld(Survey &survey)
{
    const QString rule = DoctorText::tr("enrolment on this token is refused while they are there, and a reset "
                                        "deletes them as well");
    const Refusal refusal = lastRefusal(survey);
    if (refusal.applications.isEmpty())
        return rule;
    // The journal's microseconds are divided by 1000 into the milliseconds QDateTime takes, then
    // shown in local time.
    const QString at =
        QDateTime::fromMSecsSinceEpoch(refusal.writtenUs / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return DoctorText::tr("%1 (an enrolment was refused for them at %2: %3)").arg(rule, at, refusal.applications);
}

// The PINs of the users enrolled on both sides, in the order of their names.
struct EnrolledPins {
    QList<UserPin> all;
    QList<UserPin> locked;
    QStringList figures; // "alice (6 of 6 tries left)", for the users not locked
};

// Names are sorted first, so all, locked and figures keep alphabetical order. A locked user goes
// only into locked, because checkEnrolments reports it as a fault, not as a figure.
EnrolledPins enrolledPins(const TokenSurvey &tokens, const QSet<QString> &users)
{
    QStringList names = users.values();
    names.sort();
    EnrolledPins pins;
    for (const QString &user : names) {
        const UserPin entry = {user, pinOfUser(tokens, user)};
        pins.all << entry;
        if (entry.pin.locked())
            pins.locked << entry;
        else
            pins.figures << DoctorText::tr("%1 (%2)").arg(user, pinStateText(entry.pin));
    }
    return pins;
}

} // namespace

Finding checkEnrolments(Survey &survey)
{
    const TokenSurvey &tokens = survey.probe.tokens;
    // A listing that failed while the daemon runs is blamed on the daemon possibly holding the
    // token, with where the probe stalled and why. Any other unlisted case points to the token
    // check.
    if (!tokens.applicationsListed() && survey.daemon.pid > 0 && !survey.probe.failure.isEmpty())
        return cannotTell(DoctorText::tr("the token's applications cannot be listed: %1 %2; the daemon (pid %3) "
                                         "may hold the token")
                              .arg(survey.probe.stalledIn, survey.probe.failure, QString::number(survey.daemon.pid)));
    if (!tokens.applicationsListed())
        return cannotTell(DoctorText::tr("the token's applications are unknown (see token)"));
    QSet<QString> onToken;
    QStringList foreign;
    // An application whose name gives no user id is foreign. It is kept quoted for the message and
    // never treated as an enrolment.
    for (const std::string &name : tokens.applications) {
        const QString user = userIdOfApplication(name);
        if (user.isEmpty())
            foreign << quoted(QString::fromLocal8Bit(name.c_str()));
        else
            onToken.insert(user);
    }
    const QSet<QString> recorded = recordedUsers();
    // For example, recorded {alice, bob} and token {bob, carol} give withoutApplication {alice},
    // withoutRecord {carol}, and PINs read only for bob.
    const QSet<QString> withoutApplication = recorded - onToken;
    const QSet<QString> withoutRecord = onToken - recorded;
    const EnrolledPins pins = enrolledPins(tokens, recorded & onToken);
    QStringList faults;
    QStringList commands;
    for (const UserPin &locked : pins.locked)
        faults
            << DoctorText::tr("%1: %2, so %1 cannot log in with the token").arg(locked.user, pinStateText(locked.pin));
    if (!withoutApplication.isEmpty())
        faults << DoctorText::tr("%1: a record on this host but no application on the token, so cannot log in "
                                 "with the token")
                      .arg(sortedList(withoutApplication));
    if (!withoutRecord.isEmpty())
        faults << DoctorText::tr("%1: an application on the token but no record on this host, so cannot log in, "
                                 "and the token refuses new enrolments")
                      .arg(sortedList(withoutRecord));
    if (!foreign.isEmpty())
        faults << DoctorText::tr("the token holds applications that name no user: %1; %2")
                      .arg(foreign.join(QStringLiteral(", ")), enrolmentRefusedWhileHeld(survey));
    // With no faults the two sets are equal and there is nothing foreign, so an empty record set
    // means the token has no user applications either.
    if (faults.isEmpty()) {
        if (recorded.isEmpty())
            return ok(DoctorText::tr("nobody is enrolled"));
        Finding finding = ok(DoctorText::tr("each enrolment has its record and its application: %1")
                                 .arg(pins.figures.join(QStringLiteral(", "))));
        finding.pins = pins.all;
        return finding;
    }
    // Foreign applications add no user here. When they are the only fault, commands stay empty and
    // the fix falls back to a reset, since no per-user delete removes them.
    QSet<QString> toEnrolAgain = withoutApplication + withoutRecord;
    for (const UserPin &locked : pins.locked)
        toEnrolAgain.insert(locked.user);
    QStringList affected = toEnrolAgain.values();
    affected.sort();
    for (const QString &user : affected)
        commands << QStringLiteral("ukeyctl delete ") + user;
    // For example, affected {alice, carol} gives "clear them with ukeyctl delete alice and ukeyctl
    // delete carol, then enrol each again".
    const QString fix =
        commands.isEmpty()     ? DoctorText::tr("clear the token with ukeyctl reset, then enrol its users again.")
        : commands.size() == 1 ? DoctorText::tr("clear it with %1, then enrol %2 again (ukeyctl enroll %2).")
                                     .arg(commands.first(), affected.first())
                               : DoctorText::tr("clear them with %1, then enrol each again (ukeyctl enroll USER).")
                                     .arg(commands.join(DoctorText::tr(" and ", "joins commands")));
    // The PIN states go with the finding on the problem path as well as the ok path, so callers
    // see every user's PIN whichever way the check ends.
    Finding finding = problem(faults.join(DoctorText::tr("; ", "joins findings")), fix);
    finding.pins = pins.all;
    return finding;
}

namespace {

// The reason the daemon's rule gives, in the language of the text. Its
// English words are the rule's own (src/host/prompt_language.cpp); a reason
// of another shape stays as it is.
QString promptLanguageReason(const QString &reason)
{
    struct Shape {
        const char *pattern;
        const char *text;
    };
    // QT_TRANSLATE_NOOP only marks the texts for lupdate; they are translated at use through
    // DoctorText::tr. Each pattern has exactly one or three groups, matching its text's
    // placeholders.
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
        const QString text = DoctorText::tr(shape.text);
        // The switch covers only the one- and three-group shapes. A pattern with another group
        // count would fall through, the loop would go on to the next shape, and the reason would
        // stay unchanged if no later shape matched.
        switch (match.lastCapturedIndex()) {
        case 1: return text.arg(match.captured(1));
        case 3: return text.arg(match.captured(1), match.captured(2), match.captured(3));
        }
    }
    return reason;
}

} // namespace

Finding checkPromptLanguage(Survey &)
{
    // This check always returns ok: it only tells which language the prompts use, with the rule's
    // reason in the text's language.
    const PromptLanguage language = promptLanguage(QLatin1String(paths::kLocaleFile));
    const QString reason = promptLanguageReason(language.reason);
    return ok(language.chinese ? DoctorText::tr("Chinese prompts: %1").arg(reason)
                               : DoctorText::tr("English prompts: %1").arg(reason));
}

} // namespace doctor
} // namespace ukeyctl
