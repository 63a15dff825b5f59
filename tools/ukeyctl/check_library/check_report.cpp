// check-library's report: the child's lines read back, one line per call in
// the administrator's language (or JSON for a bug report), and the verdict.
// What the child passes on of the library (names, labels, the helper's
// words) is escaped and capped before it is shown, and is the library's
// word, not ukeyctl's finding.
#include "check_library.h"

#include "../fenced_library.h"
#include "../terminal.h"
#include "../texts.h"

#include "skf/library_path.h"
#include "skf/loader_lines.h"
#include "skf/return_codes.h"
#include "skf/skf.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

namespace ukeyctl {
namespace {

// The whole check, its calls bounded by the helper's deadline one by one:
// a stall, the helper replaced and the scratch application deleted fit well
// within it. Reaping a child killed at the deadline may take 5 s more.
constexpr qint64 kCheckDeadlineMs = 120000;
// The outer bound handed to runFenced beside the deadline. It is the deadline plus the 5 s that
// reaping a child killed at the deadline may take.
constexpr qint64 kCheckBoundMs = 125000;
// The most of a text of the library's that the report shows.
constexpr int kMaxShown = 200;

// Written only by noteInterruption and read by the stop callback that runCheckLibrary gives
// runFenced. A volatile sig_atomic_t is the type a signal handler may write.
volatile sig_atomic_t interruptedBySignal = 0;

// Installed for SIGINT, SIGTERM and SIGHUP. It only records the signal, so the signal no longer
// ends ukeyctl at once.
void noteInterruption(int)
{
    interruptedBySignal = 1;
}

// A text of the library's or the helper's, as the report shows it: control
// characters escaped, at most kMaxShown characters.
QString shown(const QByteArray &bytes)
{
    // Built character by character so that escapes count toward the cap: an escaped byte adds four
    // characters, e.g. a newline becomes \x0a.
    QString text;
    // Decoding is cut at four bytes per shown character, the most UTF-8 spends on one. A huge text
    // is never decoded whole, and kMaxShown characters still fit.
    for (const QChar c : QString::fromUtf8(bytes.left(kMaxShown * 4))) {
        // The cap is checked before each character, so "..." marks only a text that was really
        // cut. A text of exactly kMaxShown characters comes back whole, and one ending in an
        // escape may pass the cap by up to three characters.
        if (text.size() >= kMaxShown)
            return text + QStringLiteral("...");
        // C0 control characters and DEL are escaped, so a library's text cannot move the
        // terminal's cursor or start a new line of the report.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

QString fromHex(const QByteArray &hex)
{
    // Every hex field of the child's report goes through here. It is decoded back to the library's
    // bytes, then escaped and capped like any other text of the library's.
    return shown(QByteArray::fromHex(hex));
}

// "SAR_PIN_INCORRECT (0x0A000024)".
QString codeText(uint code)
{
    // Worked: 167772196 gives "0a000024" from arg, then "0x0a000024", then "0X0A000024" after
    // toUpper, and the replace restores the lower-case x: "0x0A000024".
    const QString number = QStringLiteral("0x%1")
                               .arg(code, 8, 16, QLatin1Char('0'))
                               .toUpper()
                               .replace(QStringLiteral("0X"), QStringLiteral("0x"));
    // A code the table does not name is shown as its number alone.
    const char *name = skf::returnCodeName(code);
    return name ? QStringLiteral("%1 (%2)").arg(QLatin1String(name), number) : number;
}

// A quirk as the journal names it, a code given with its name:
// "name lists a short buffer refused with 167772176 (SAR_INDATALENERR)".
QString quirkText(const QString &quirk)
{
    // Only a quirk ending in "refused with" and a decimal code is touched. The code is looked up
    // and its name appended in parentheses, and the quirk itself is kept word for word.
    const QRegularExpressionMatch code = QRegularExpression(QStringLiteral("refused with (\\d+)$")).match(quirk);
    const char *name = code.hasMatch() ? skf::returnCodeName(code.captured(1).toUInt()) : nullptr;
    return name ? QStringLiteral("%1 (%2)").arg(quirk, QLatin1String(name)) : quirk;
}

// A quirk in the administrator's language, for the text report (--json keeps
// the journal's English names).
QString quirkShown(const QString &quirk)
{
    // Each pattern is one of the English quirk texts the child writes. A match is said again
    // through tr(), so translators see the fixed text with %1 for its variable part.
    QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^DEVINFO (\\d+) bytes written$")).match(quirk);
    if (match.hasMatch())
        return CheckLibraryText::tr("DEVINFO %1 bytes written").arg(match.captured(1));
    // This pattern must come before the general "name lists" one, which would match it too. After
    // quirkText the capture holds the code and its name, e.g. "167772176 (SAR_INDATALENERR)", and
    // goes as is into the doctor's translated phrase.
    match = QRegularExpression(QStringLiteral("^name lists a short buffer refused with (.*)$")).match(quirk);
    if (match.hasMatch())
        return CheckLibraryText::tr("name lists %1")
            .arg(DoctorText::tr("a short buffer refused with %1").arg(match.captured(1)));
    match = QRegularExpression(QStringLiteral("^name lists (.*)$")).match(quirk);
    // Any other list form is looked up whole in the doctor's translations, so forms shared with
    // the doctor are translated once. A form with no translation stays English.
    if (match.hasMatch())
        return CheckLibraryText::tr("name lists %1").arg(DoctorText::tr(match.captured(1).toUtf8().constData()));
    // The token name after the colon is the library's text, already escaped by fromHex. It is
    // passed on untranslated.
    const QString unconnectable = QStringLiteral("a name that does not connect listed before the token: ");
    if (quirk.startsWith(unconnectable))
        return CheckLibraryText::tr("a name that does not connect listed before the token: %1")
            .arg(quirk.mid(unconnectable.size()));
    // A quirk no pattern knows is shown in the journal's English.
    return quirk;
}

// One call line of the child's report, parsed. The time is in milliseconds, converted from the
// child's microseconds. The KEY=VALUE fields keep their values as written, hex where the child
// hexed them.
struct CallLine {
    QString entry;
    uint code = 0;
    bool answered = false;
    double ms = 0;
    QMap<QString, QByteArray> fields;
};

// Everything readReport gathers from the child's output. judge and the printers only read it.
struct Report {
    QString library;
    int helperPid = 0;
    QString walls, unconfined, loadError, missing;
    QList<CallLine> calls;
    QStringList quirks, leftovers, helperLines;
    QString scratch;
    bool scratchDeleted = false;
    uint deleteCode = 0;
    QString outcome; // the child's end word; empty when it did not end
    QString failedIn;
    // Set by the child's wrong-pin-without-tries line. With triesAfterWrong it replaces the
    // failing code in the verdict's explanation.
    bool wrongPinWithoutTries = false;
    uint triesAfterWrong = 0;
};

// Goes line by line over the child's standard output. A word it does not know, or a call line of
// fewer than five words, is skipped, so a cut-off last line does nothing. Then it keeps the helper
// complaints from the child's journal stream.
Report readReport(const FencedRun &run)
{
    Report report;
    for (const QByteArray &line : run.report.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // split always gives at least one element, so first() is defined even for an empty line,
        // which matches no word.
        const QByteArray &word = words.first();
        // Only the second word is kept as the text; every hex text is a single word, since hex has
        // no spaces.
        const QByteArray rest = words.size() > 1 ? words.at(1) : QByteArray();
        if (word == "helper") {
            report.helperPid = rest.toInt();
        } else if (word == "walls") {
            report.walls = fromHex(rest);
        } else if (word == "unconfined") {
            report.unconfined = fromHex(rest);
        } else if (word == "load-failed") {
            report.loadError = fromHex(rest);
        } else if (word == "missing") {
            report.missing = fromHex(rest);
        } else if (word == "call" && words.size() >= 5) {
            CallLine call;
            call.entry = QString::fromLatin1(words.at(1));
            call.code = words.at(2).toUInt();
            call.answered = words.at(3) == "1";
            // The child times in microseconds: 1500 becomes 1.5 ms.
            call.ms = words.at(4).toLongLong() / 1000.0;
            for (int i = 5; i < words.size(); ++i) {
                // Split at the first '=', so a value may itself hold '='. A word with no '=', or
                // one starting with '=', has no key and is dropped.
                const int equals = words.at(i).indexOf('=');
                if (equals > 0)
                    call.fields.insert(QString::fromLatin1(words.at(i).left(equals)), words.at(i).mid(equals + 1));
            }
            report.calls << call;
        } else if (word == "quirk") {
            report.quirks << quirkText(fromHex(rest));
        } else if (word == "leftover") {
            report.leftovers << fromHex(rest);
        } else if (word == "scratch") {
            report.scratch = fromHex(rest);
        } else if (word == "deleted") {
            // The deleted line names the scratch too, since a creation that did not return leaves
            // no scratch line. Only the code "0" counts as deleted; value() gives an empty word
            // when the code is absent.
            report.scratch = fromHex(rest);
            report.scratchDeleted = words.value(2) == "0";
            report.deleteCode = words.value(2).toUInt();
        } else if (word == "wrong-pin-without-tries") {
            report.wrongPinWithoutTries = true;
            report.triesAfterWrong = rest.toUInt();
        } else if (word == "end") {
            report.outcome = QString::fromLatin1(rest);
            // failedIn stays empty when the end line names no entry.
            report.failedIn = QString::fromLatin1(words.value(2));
        }
    }
    // The daemon's lines about the helper, as the child wrote them; the
    // library's own chatter on the same stream is left out.
    for (const QByteArray &line : run.journal.split('\n')) {
        // At most 50 complaint lines are kept, each escaped and capped, so a chattering helper
        // cannot flood the report.
        if (line.startsWith(loader_lines::kComplaint) && report.helperLines.size() < 50)
            report.helperLines << shown(line);
    }
    return report;
}

// Why a call has no answer of the library's, from the daemon's lines.
QString noAnswer(const Report &report, const QString &entry)
{
    // The first complaint line that names this entry in one of the daemon's forms decides the
    // reason.
    for (const QString &line : report.helperLines) {
        if (line.startsWith(QLatin1String(loader_lines::kStalled) + entry + QLatin1String(loader_lines::kStalledAfter)))
            return CheckLibraryText::tr("no answer: it did not return within the helper's deadline, and the helper "
                                        "was stopped");
        // The reason is what follows the prefix, the entry and ": ", up to the first ';'.
        if (line.startsWith(QLatin1String(loader_lines::kDiedIn) + entry + QLatin1String(": ")))
            return CheckLibraryText::tr("no answer: the helper process died (%1)")
                .arg(line.mid(int(strlen(loader_lines::kDiedIn)) + entry.size() + 2).section(QLatin1Char(';'), 0, 0));
        if (line.contains(QLatin1String(loader_lines::kBuiltForWideUlong)) && line.contains(entry))
            return CheckLibraryText::tr("no answer: the library wrote 8 bytes where this system's ULONG has 4: it "
                                        "is built for a 64-bit ULONG, which the driver refuses");
        if (line.startsWith(QLatin1String(loader_lines::kAnsweredMalformed) + entry))
            return CheckLibraryText::tr("no answer: the helper's reply was malformed, and the helper was stopped");
    }
    // Used when no complaint line names the entry.
    return CheckLibraryText::tr("no answer of the library's");
}

QString namesText(const QByteArray &hexList)
{
    QStringList names;
    for (const QByteArray &name : hexList.split(',')) {
        // An empty list still splits into one empty element. This test drops it, so the text says
        // none instead of an empty pair of quotes.
        if (!hexList.isEmpty())
            names << QLatin1Char('"') + fromHex(name) + QLatin1Char('"');
    }
    return names.isEmpty() ? CheckLibraryText::tr("none") : names.join(QStringLiteral(", "));
}

// What the call is, before its outcome: "SKF_EnumDev with a 2-byte buffer".
QString callSubject(const CallLine &call)
{
    // EnumDev calls are told apart by the buffer offered, GetPINInfo calls by their when field and
    // VerifyPIN calls by which PIN was given. Other calls show the application or token name when
    // they carry one.
    const QString &entry = call.entry;
    if (entry == QLatin1String("SKF_EnumDev"))
        return CheckLibraryText::tr("%1 with a %2-byte buffer")
            .arg(entry, QString::fromLatin1(call.fields.value("offered")));
    if (entry == QLatin1String("device-authentication"))
        return CheckLibraryText::tr("device authentication with the fixed key");
    if (entry == QLatin1String("SKF_GetPINInfo")) {
        const QByteArray when = call.fields.value("when");
        if (when == "before")
            return CheckLibraryText::tr("%1 before the PIN checks").arg(entry);
        if (when == "after-wrong")
            return CheckLibraryText::tr("%1 after the wrong PIN").arg(entry);
        // The third GetPINInfo call, with when=after, falls here.
        return CheckLibraryText::tr("%1 after the right PIN again").arg(entry);
    }
    if (entry == QLatin1String("SKF_VerifyPIN"))
        return call.fields.value("pin") == "wrong" ? CheckLibraryText::tr("%1 with a wrong PIN").arg(entry)
                                                   : CheckLibraryText::tr("%1 with the right PIN").arg(entry);
    if (call.fields.contains(QStringLiteral("name")))
        return QStringLiteral("%1 \"%2\"").arg(entry, fromHex(call.fields.value("name")));
    return entry;
}

// What the call gave, after its code.
QStringList callFacts(const CallLine &call)
{
    // Per entry, only the fields that help a reader are shown; every field still goes into the
    // JSON.
    QStringList facts;
    const auto &f = call.fields;
    if (call.entry == QLatin1String("SKF_EnumDev")) {
        facts << CheckLibraryText::tr("size %1").arg(QString::fromLatin1(f.value("size")));
        if (f.contains(QStringLiteral("names")))
            facts << CheckLibraryText::tr("names %1").arg(namesText(f.value("names")));
    } else if (call.entry == QLatin1String("SKF_EnumApplication") && f.contains(QStringLiteral("names"))) {
        // Other applications are counted, never named: they are the users'.
        const QList<QByteArray> names = f.value("names").isEmpty() ? QList<QByteArray>() : f.value("names").split(',');
        // Only the check's own prefix is tested, the one check_calls gives its scratch
        // applications, so no user's application name is decoded into the text.
        int scratch = 0;
        for (const QByteArray &name : names)
            scratch += QByteArray::fromHex(name).startsWith("lirn-check-") ? 1 : 0;
        facts << CheckLibraryText::tr("applications: %1, check-library's: %2")
                     .arg(QString::number(names.size()), QString::number(scratch));
    } else if (call.entry == QLatin1String("SKF_GetDevInfo")) {
        if (f.contains(QStringLiteral("version")))
            facts << CheckLibraryText::tr("version %1").arg(QString::fromLatin1(f.value("version")))
                  << CheckLibraryText::tr("label \"%1\"").arg(fromHex(f.value("label")));
        // A written count of 0, or no count at all, leaves this fact out.
        if (f.value("written").toUInt() > 0)
            facts << CheckLibraryText::tr("DEVINFO %1 bytes written, 32-bit ULONG")
                         .arg(QString::fromLatin1(f.value("written")));
    } else if (call.entry == QLatin1String("device-authentication") && f.contains(QStringLiteral("in"))) {
        facts << CheckLibraryText::tr("in %1").arg(QString::fromLatin1(f.value("in")));
    } else if (call.entry == QLatin1String("SKF_GetPINInfo") && f.contains(QStringLiteral("most"))) {
        facts << CheckLibraryText::tr("%1 tries, %2 left")
                     .arg(QString::fromLatin1(f.value("most")), QString::fromLatin1(f.value("left")));
    } else if (call.entry == QLatin1String("SKF_VerifyPIN") && call.code != SAR_OK) {
        // A VerifyPIN that did not return SAR_OK shows the tries left that the library wrote back.
        // The child compares that count with SKF_GetPINInfo after a wrong PIN.
        facts << CheckLibraryText::tr("%1 tries left, as it says").arg(QString::fromLatin1(f.value("left")));
    }
    return facts;
}

QString msText(double ms)
{
    // Two decimals below 10 ms and one above: 3.456 gives "3.46 ms" and 12.34 gives "12.3 ms".
    return CheckLibraryText::tr("%1 ms").arg(QString::number(ms, 'f', ms < 10 ? 2 : 1));
}

QString callLine(const Report &report, const CallLine &call)
{
    QStringList parts;
    // An unanswered call has no code of the library's, so the daemon's complaint lines explain it
    // instead.
    parts << (call.answered ? codeText(call.code) : noAnswer(report, call.entry));
    parts << callFacts(call) << msText(call.ms);
    return CheckLibraryText::tr("%1: %2", "a call and what it answered")
        .arg(callSubject(call), parts.join(CheckLibraryText::tr(", ", "joins items of a list")));
}

// What a login would meet when the call fails.
QString whatALoginSees(const QString &entry)
{
    // Maps the failing entry to the symptom an administrator would see. Any entry not listed, such
    // as SKF_DevAuth or another named by the device authentication, takes the last text.
    if (entry == QLatin1String("SKF_EnumDev") || entry == QLatin1String("SKF_ConnectDev")
        || entry == QLatin1String("SKF_GetDevInfo"))
        return CheckLibraryText::tr("the daemon counts no token, and no login can use it");
    if (entry == QLatin1String("SKF_CreateApplication"))
        return CheckLibraryText::tr("every enrolment fails");
    if (entry == QLatin1String("SKF_EnumApplication") || entry == QLatin1String("SKF_DeleteApplication"))
        return CheckLibraryText::tr("enrolments cannot be found or deleted, and logins fail");
    if (entry == QLatin1String("SKF_OpenApplication") || entry == QLatin1String("SKF_VerifyPIN")
        || entry == QLatin1String("SKF_GetPINInfo"))
        return CheckLibraryText::tr("a login with the right password fails");
    return CheckLibraryText::tr("every enrolment and login fails at the device authentication");
}

struct Verdict {
    int exit = CheckDoesNotWork;
    QString word; // for --json
    QString text;
};

// Searches from the end, so the last attempt of an entry is found, e.g. the full SKF_EnumDev
// rather than the short offer before it. A device-authentication line also matches the entry in
// its in field, since failedIn may name an entry inside the authentication.
const CallLine *lastCallOf(const Report &report, const QString &entry)
{
    for (int i = report.calls.size() - 1; i >= 0; --i) {
        const CallLine &call = report.calls.at(i);
        if (call.entry == entry || call.fields.value("in") == entry.toLatin1())
            return &call;
    }
    return nullptr;
}

// Turns the child's end word into an exit status, a JSON word and a sentence. The order of the
// tests fixes which case wins, and "fails" falls through to the last part, which explains the
// failing call.
Verdict judge(const Report &report, const FencedRun &run)
{
    const QString &o = report.outcome;
    if (o == QLatin1String("works"))
        return {CheckWorks, QStringLiteral("works"), CheckLibraryText::tr("works")};
    if (o == QLatin1String("quirks")) {
        QStringList quirks;
        for (const QString &quirk : report.quirks)
            quirks << quirkShown(quirk);
        return {CheckWorksWithQuirks, QStringLiteral("works-with-quirks"),
                CheckLibraryText::tr("works, with quirks the driver meets: %1")
                    .arg(quirks.join(CheckLibraryText::tr("; ", "joins whole items")))};
    }
    const auto cannot = [](const QString &why) {
        return Verdict{CheckCannotRun, QStringLiteral("cannot-check"),
                       CheckLibraryText::tr("cannot check: %1").arg(why)};
    };
    if (o == QLatin1String("no-token"))
        return cannot(CheckLibraryText::tr("the library lists no token; plug one in"));
    if (o == QLatin1String("busy"))
        return cannot(CheckLibraryText::tr("the token is busy: it is listed, but the library connects to none of its "
                                           "names (the daemon may be in a dialogue with it, or the library refuses a "
                                           "second connection); nothing was created, try again later"));
    if (o == QLatin1String("no-room"))
        return cannot(CheckLibraryText::tr("the token will not take one more application (%1); nothing else was "
                                           "tried")
                          .arg(codeText(lastCallOf(report, QStringLiteral("SKF_CreateApplication"))->code)));
    if (o == QLatin1String("no-library"))
        return cannot(CheckLibraryText::tr("%1 cannot be loaded: %2").arg(report.library, report.loadError));
    if (o == QLatin1String("no-helper"))
        return cannot(CheckLibraryText::tr("the library's helper process could not be started: %1")
                          .arg(report.helperLines.join(QStringLiteral(" | "))));
    if (o == QLatin1String("interrupted"))
        return cannot(CheckLibraryText::tr("interrupted"));
    Verdict verdict{CheckDoesNotWork, QStringLiteral("does-not-work"), QString()};
    if (o == QLatin1String("missing")) {
        verdict.text = CheckLibraryText::tr("does not work with this driver: the library lacks %1, and the driver "
                                            "does not use a library without an entry point it calls; %2")
                           .arg(report.missing, whatALoginSees(QStringLiteral("SKF_EnumDev")));
        return verdict;
    }
    if (o.isEmpty()) {
        // An empty outcome means no end line was read. finished tells a child that exited early
        // from one stopped at the deadline of 120 s.
        verdict.text = run.finished ? CheckLibraryText::tr("does not work with this driver: the check ended before "
                                                           "its end (exit status %1)")
                                          .arg(QString::number(run.status))
                                    : CheckLibraryText::tr("does not work with this driver: the check did not end "
                                                           "within %1 s")
                                          .arg(QString::number(kCheckDeadlineMs / 1000));
        return verdict;
    }
    const QString &entry = report.failedIn;
    const CallLine *call = lastCallOf(report, entry);
    // The failing call's code when the library answered, otherwise the reason from the daemon's
    // lines. When no call matches, the explanation is left empty.
    QString how = !call ? QString() : call->answered ? codeText(call->code) : noAnswer(report, call->entry);
    // A wrong PIN answered with 0 tries while tries remain has no failing code to show, so its own
    // explanation replaces it.
    if (report.wrongPinWithoutTries)
        how = CheckLibraryText::tr("a wrong PIN was answered with 0 tries left, while %1 tells %2 left: the daemon "
                                   "would say the PIN is locked")
                  .arg(QStringLiteral("SKF_GetPINInfo"), QString::number(report.triesAfterWrong));
    const QString seen = report.wrongPinWithoutTries
                             ? CheckLibraryText::tr("a wrong password would be told as a locked PIN")
                             : whatALoginSees(entry);
    verdict.text = CheckLibraryText::tr("does not work with this driver: %1 failed: %2; %3").arg(entry, how, seen);
    return verdict;
}

QJsonObject callJson(const Report &report, const CallLine &call)
{
    // ms is rounded to three decimals, that is to whole microseconds: 1.23456 becomes 1.235.
    QJsonObject object{{"entry", call.entry},
                       {"code", qint64(call.code)},
                       {"answered", call.answered},
                       {"ms", qRound(call.ms * 1000) / 1000.0}};
    const char *name = skf::returnCodeName(call.code);
    // codeName is null for an unanswered call, whose code is not the library's, and for a code the
    // table does not name.
    object.insert("codeName", call.answered && name ? QJsonValue(QLatin1String(name)) : QJsonValue());
    if (!call.answered)
        object.insert("why", noAnswer(report, call.entry));
    for (auto it = call.fields.begin(); it != call.fields.end(); ++it) {
        const QString &key = it.key();
        // Names and labels are decoded and escaped. In an SKF_EnumApplication list only
        // check-library's own applications are named; the token's other applications show as a
        // placeholder.
        if (key == QLatin1String("name") || key == QLatin1String("label")) {
            object.insert(key, fromHex(it.value()));
        } else if (key == QLatin1String("names")) {
            QJsonArray names;
            for (const QByteArray &name : it.value().split(','))
                if (!it.value().isEmpty())
                    names << (call.entry == QLatin1String("SKF_EnumApplication")
                                      && !QByteArray::fromHex(name).startsWith("lirn-check-")
                                  ? QStringLiteral("(an application of the token's)")
                                  : fromHex(name));
            object.insert(key, names);
        } else {
            // Any other value becomes a JSON number when it parses as an integer, e.g. size=64.
            // Otherwise it stays a string, e.g. version=1.0 or when=before.
            bool number = false;
            const qint64 value = it.value().toLongLong(&number);
            object.insert(key, number ? QJsonValue(value) : QJsonValue(QString::fromLatin1(it.value())));
        }
    }
    return object;
}

void printReport(const Report &report, const Verdict &verdict)
{
    // Each text goes out in the locale's encoding, so translated words show correctly on the
    // terminal.
    const auto line = [](const QString &text) { printf("%s\n", text.toLocal8Bit().constData()); };
    line(CheckLibraryText::tr("token library: %1").arg(report.library));
    // helperPid stays 0 without a helper line, and then the walls line is left out too.
    if (report.helperPid > 0)
        line(CheckLibraryText::tr("helper process %1, as it says: %2")
                 .arg(QString::number(report.helperPid), report.walls));
    for (const QString &leftover : report.leftovers)
        line(CheckLibraryText::tr("found \"%1\", left by an earlier check, and deleted it").arg(leftover));
    for (const CallLine &call : report.calls)
        line(callLine(report, call));
    for (const QString &quirk : report.quirks)
        line(CheckLibraryText::tr("quirk the driver meets: %1").arg(quirkShown(quirk)));
    // No scratch name means none was made or said. A scratch that was not deleted is left for the
    // next run's search for leftovers.
    if (!report.scratch.isEmpty())
        line(report.scratchDeleted
                 ? CheckLibraryText::tr("scratch application \"%1\": deleted").arg(report.scratch)
                 : CheckLibraryText::tr("scratch application \"%1\": NOT deleted (%2); the next check-library "
                                        "finds and deletes it")
                       .arg(report.scratch, codeText(report.deleteCode)));
    line(CheckLibraryText::tr("verdict: %1").arg(verdict.text));
}

void printJson(const Report &report, const Verdict &verdict)
{
    QJsonArray calls, quirks, leftovers, lines;
    for (const CallLine &call : report.calls)
        calls << callJson(report, call);
    for (const QString &quirk : report.quirks)
        quirks << quirk;
    for (const QString &leftover : report.leftovers)
        leftovers << leftover;
    for (const QString &text : report.helperLines)
        lines << text;
    // failedIn and scratch.name are null rather than empty strings when absent, so a bug report
    // tells "none" apart from an empty name.
    const QJsonObject object{
        {"library", report.library},
        {"verdict", verdict.word},
        {"exit", verdict.exit},
        {"outcome", report.outcome},
        {"failedIn", report.failedIn.isEmpty() ? QJsonValue() : QJsonValue(report.failedIn)},
        {"summary", verdict.text},
        {"helper", QJsonObject{{"pid", report.helperPid},
                               {"confinementItSays", report.walls},
                               {"unconfined", report.unconfined}}},
        {"calls", calls},
        {"quirks", quirks},
        {"leftoversDeleted", leftovers},
        {"scratch", QJsonObject{{"name", report.scratch.isEmpty() ? QJsonValue() : QJsonValue(report.scratch)},
                                {"deleted", report.scratchDeleted}}},
        {"helperLines", lines},
    };
    printf("%s", QJsonDocument(object).toJson(QJsonDocument::Indented).constData());
}

bool confirmCreation()
{
    // The prompt goes to standard error, so with --json standard output stays a single JSON
    // document.
    fprintf(stderr, "%s ",
            CheckLibraryText::tr("check-library creates an application of its own on the token (lirn-check-...) and "
                                 "deletes it again; it touches no other. Go on? [y/N]")
                .toLocal8Bit()
                .constData());
    fflush(stderr);
    QByteArray answer;
    const LineRead read = readLine(STDIN_FILENO, answer);
    // When no line was read (end of input) or input is not a terminal, no Enter ended the prompt's
    // line, so a newline is added.
    if (read != LineRead::Line || !isatty(STDIN_FILENO))
        fprintf(stderr, "\n");
    const QByteArray word = answer.trimmed().toLower();
    // Only y or yes, in any case, goes on; an empty line or end of input means no.
    return read == LineRead::Line && (word == "y" || word == "yes");
}

} // namespace

Outcome runCheckLibrary(const Invocation &invocation)
{
    // Checked first, so nothing is prompted for or started when the check could not run anyway.
    if (!runsAsRoot())
        return {ExitStatus(CheckCannotRun),
                CheckLibraryText::tr("check-library runs as root only: it starts the token library's helper as "
                                     "the daemon does")};
    Report report;
    report.library =
        invocation.library.isEmpty() ? QString::fromLocal8Bit(libraryPathForThisMachine()) : invocation.library;
    // The path must name an existing regular file; an empty path is shown as "-".
    if (report.library.isEmpty() || !QFileInfo(report.library).isFile())
        return {ExitStatus(CheckCannotRun), CheckLibraryText::tr("no token library at %1")
                                                .arg(report.library.isEmpty() ? QStringLiteral("-") : report.library)};
    if (!invocation.yes && !confirmCreation())
        return {ExitStatus(CheckCannotRun), CheckLibraryText::tr("not confirmed; nothing was done")};
    // The flags are zero, so SA_RESTART is off and the mask is empty. The handler only sets the
    // flag that the stop callback reads.
    struct sigaction interruption = {};
    interruption.sa_handler = noteInterruption;
    // Installed only after the confirmation, so a Ctrl-C at the prompt still ends ukeyctl at once.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &interruption, nullptr);
    // The child is ukeyctl itself run with the hidden option. Its report comes back in run.report
    // and its journal lines in run.journal.
    const FencedRun run =
        runFenced({QLatin1String(kCheckLibraryChildOption), QStringLiteral("--library"), report.library},
                  kCheckDeadlineMs, kCheckBoundMs, [] { return interruptedBySignal != 0; });
    if (!run.cannotStart.isEmpty())
        return {ExitStatus(CheckCannotRun), CheckLibraryText::tr("the check cannot start: %1").arg(run.cannotStart)};
    // readReport builds a fresh Report, so the library path is kept across the call.
    const QString library = report.library;
    report = readReport(run);
    report.library = library;
    const Verdict verdict = judge(report, run);
    if (invocation.json)
        printJson(report, verdict);
    else
        printReport(report, verdict);
    fflush(stdout);
    // The verdict's exit status becomes the command's. The message stays empty because the report
    // has already said everything.
    return {ExitStatus(verdict.exit), QString()};
}

} // namespace ukeyctl
