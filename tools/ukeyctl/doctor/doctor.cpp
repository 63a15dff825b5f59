// Running doctor's checks in order and printing their findings as text or JSON.
#include "doctor.h"

#include "checks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdio.h>

namespace ukeyctl {
namespace doctor {
namespace {

// One row of the run table. The name serves twice: untranslated in the --json output, and as the
// key CheckName::tr translates for the text output. Run gets the one survey by reference, so what
// it notes there reaches every later row.
struct Check {
    const char *name; // English, as --json has it; the text translates it
    // A plain function pointer: each check is a free function from checks.h.
    Finding (*run)(Survey &survey);
};

// In this order: later checks rely on what earlier ones found.
const Check kChecks[] = {
    {QT_TRANSLATE_NOOP("check", "unit"), checkUnit},
    {QT_TRANSLATE_NOOP("check", "bus policy"), checkBusPolicy},
    {QT_TRANSLATE_NOOP("check", "token library"), checkTokenLibrary},
    {QT_TRANSLATE_NOOP("check", "entry points"), checkEntryPoints},
    {QT_TRANSLATE_NOOP("check", "token library process"), checkLibraryProcess},
    {QT_TRANSLATE_NOOP("check", "token devices"), checkTokenDevices},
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
    // Returns the untranslated word so --json stays the same in every locale; printText puts it
    // through DoctorText::tr.
    switch (verdict) {
    case Verdict::Ok: return QT_TRANSLATE_NOOP("doctor", "ok");
    case Verdict::Problem: return QT_TRANSLATE_NOOP("doctor", "problem");
    case Verdict::CannotTell: return QT_TRANSLATE_NOOP("doctor", "cannot tell");
    }
    // Reached only for a value outside the three enumerators, which gives an empty word.
    return "";
}

// Prints e.g. "unit: problem — …" and then an indented fix line for a Problem only, since ok() and
// cannotTell() leave fix empty. Flushing after each check makes each line appear as its check
// ends, even when stdout is a pipe.
void printText(const char *name, const Finding &finding)
{
    const QString line = DoctorText::tr("%1: %2 — %3", "check: verdict — finding")
                             .arg(CheckName::tr(name), DoctorText::tr(verdictWord(finding.verdict)), finding.detail);
    printf("%s\n", line.toUtf8().constData());
    if (finding.verdict == Verdict::Problem)
        printf("%s\n", DoctorText::tr("  fix: %1").arg(finding.fix).toUtf8().constData());
    fflush(stdout);
}

// Each user's PIN: its tries, or why they are unknown.
QJsonArray pinsArray(const QList<UserPin> &pins)
{
    // Each entry carries either max_tries, tries_left and locked, when the PIN was read, or
    // unknown with the failure text, never both.
    QJsonArray array;
    for (const UserPin &entry : pins) {
        QJsonObject object = {{QStringLiteral("user"), entry.user}};
        if (entry.pin.read) {
            object.insert(QStringLiteral("max_tries"), int(entry.pin.maxTries));
            object.insert(QStringLiteral("tries_left"), int(entry.pin.triesLeft));
            object.insert(QStringLiteral("locked"), entry.pin.locked());
        } else {
            object.insert(QStringLiteral("unknown"), entry.pin.failure);
        }
        array.append(object);
    }
    return array;
}

// Name and verdict stay in English. Fix is always present and empty unless the verdict is Problem,
// while refusals and pins appear only when there are some.
QJsonObject jsonObject(const char *name, const Finding &finding)
{
    QJsonObject object = {{QStringLiteral("name"), QLatin1String(name)},
                          {QStringLiteral("verdict"), QLatin1String(verdictWord(finding.verdict))},
                          {QStringLiteral("detail"), finding.detail},
                          {QStringLiteral("fix"), finding.fix}};
    if (!finding.refusals.isEmpty()) {
        QJsonArray refusals;
        for (const Refusal &refusal : finding.refusals)
            refusals.append(
                QJsonObject{{QStringLiteral("where"), refusal.where}, {QStringLiteral("what"), refusal.what}});
        object.insert(QStringLiteral("refusals"), refusals);
    }
    if (!finding.pins.isEmpty())
        object.insert(QStringLiteral("pins"), pinsArray(finding.pins));
    return object;
}

} // namespace
} // namespace doctor

// Only Problem verdicts count toward failure: a run with two CannotTell findings and no Problem
// still returns success.
Outcome runDoctor(const Invocation &invocation)
{
    using namespace doctor;
    // One survey for the whole run; each check reads what earlier rows wrote into it.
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
        // In JSON mode nothing is written until every check has run, so the output is one complete
        // indented array.
        fputs(QJsonDocument(checks).toJson(QJsonDocument::Indented).constData(), stdout);
        fflush(stdout);
    }
    return problems == 0 ? Outcome::success() : Outcome{ExitFailed, QString()};
}

} // namespace ukeyctl
