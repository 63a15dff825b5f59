// Running the two-stage dialogue: the signals awaited, the password asked for and handed over, the final status put in
// words, and the token released on every way out.
#include "dialogue.h"

#include "driver_client.h"
#include "password_input.h"
#include "texts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <stdio.h>

namespace ukeyctl {
namespace {

// What the daemon accepts as an enrolment password, in UTF-16 code units.
constexpr int kMinPasswordLength = 6;
// With kMinPasswordLength this bounds a new password, counted in UTF-16 code units, so a password
// of 6 to 20 units is accepted and one of 5 or 21 is refused.
constexpr int kMaxPasswordLength = 20;

// The daemon's refusals carry {"subcode":"N} with typographic quotes.
int subcode(const DriverSignal &status)
{
    // The pattern skips every non-digit after the word, whatever kind of quotes they are, and
    // captures the first run of digits.
    static const QRegularExpression pattern(QStringLiteral("subcode\\D*(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(status.message());
    // A message without the word, or without digits after it, gives -1, which callers print as the
    // subcode.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString enrolRefusal(const DriverSignal &status, const QString &user)
{
    // Only subcode 2 gets its own wording. Every other value, -1 included, is reported as a token
    // the daemon could not read, with the number shown.
    if (subcode(status) == 2)
        return DialogueText::tr("%1 cannot be enrolled: the token already holds an enrolment (it takes one) "
                                "or %1 is already enrolled on this host (subcode 2)")
            .arg(user);
    return DialogueText::tr("enrolment refused: the daemon could not read the token (subcode %1)")
        .arg(QString::number(subcode(status)));
}

QString enrolFailure(const DriverSignal &status, const QString &user)
{
    // Both user and subcode go in one arg call, so a user name that itself contains %2 is not
    // substituted a second time.
    return DialogueText::tr("enrolment of %1 failed: the token did not take the new application (subcode %2)")
        .arg(user, QString::number(subcode(status)));
}

QString enrolSuccess(const QString &user)
{
    return DialogueText::tr("%1 enrolled").arg(user);
}

QString verifyRefusal(const DriverSignal &, const QString &user)
{
    return DialogueText::tr("verification of %1 refused by the daemon").arg(user);
}

// The signal and the user are ignored: a code-1 status after verification's work call is always
// worded as the wrong password, the same text wrongPassword() gives.
QString verifyFailure(const DriverSignal &, const QString &)
{
    return wrongPassword().message;
}

QString verifySuccess(const QString &user)
{
    return DialogueText::tr("%1 verified: password accepted").arg(user);
}

// The token opened for one dialogue, released when the dialogue ends.
class OpenToken
{
public:
    // Holds the client by reference, so the client must outlive the token. Copying is deleted so
    // that the release in the destructor runs only once.
    explicit OpenToken(DriverClient &client) : client_(client) {}
    ~OpenToken()
    {
        // Runs on every return from runDialogue, early failures included, because the OpenToken
        // lives on its stack. The release call's own outcome is dropped.
        if (opened_)
            (void)client_.call(QStringLiteral("releaseDevice"), {0}); // nothing left to report
    }
    OpenToken(const OpenToken &) = delete;
    OpenToken &operator=(const OpenToken &) = delete;

    Outcome open()
    {
        opened_ = true; // a failed open is released all the same: it costs nothing
        return client_.call(QStringLiteral("openDevice"), {0});
    }

private:
    DriverClient &client_;
    bool opened_ = false;
};

// Returns the first signal with that name and, unless code is negative, that code; a negative code
// matches any code. The pointer points into received, so it stays valid only while that list
// lives.
const DriverSignal *findSignal(const QList<DriverSignal> &received, const QString &name, int code)
{
    for (const DriverSignal &signal : received) {
        if (signal.name == name && (code < 0 || signal.code() == code))
            return &signal;
    }
    return nullptr;
}

// The daemon answers the start with a password request or a code-1 status.
Outcome requestPassword(DriverClient &client, const DialogueKind &kind, const QString &user, QString &prompt)
{
    // The reply to the start call only tells whether the call went through. The daemon's answer
    // arrives as signals, gathered by takeSignals afterwards.
    const Outcome started = client.call(kind.start, {user, kind.startOperand});
    if (!started.ok())
        return started;
    const QList<DriverSignal> received = client.takeSignals();
    // The refusal is looked for before the request, so a code-1 status wins even when a password
    // request came in the same batch.
    if (const DriverSignal *refused = findSignal(received, kind.status, 1))
        return Outcome::failed(kind.refusal(*refused, user));
    const DriverSignal *request = findSignal(received, kind.request, -1);
    if (!request)
        return Outcome::failed(DialogueText::tr("the daemon asked for no password: it could not open the token"));
    // The daemon's own request text becomes the prompt the user sees.
    prompt = request->message();
    return Outcome::success();
}

// Ctrl-C, end of input or an empty line at a password prompt.
Outcome cancelled()
{
    return Outcome::failed(DialogueText::tr("cancelled: no password given"));
}

Outcome checkNewPassword(PasswordInput &input, const QString &password)
{
    if (password.length() < kMinPasswordLength || password.length() > kMaxPasswordLength)
        return Outcome::failed(DialogueText::tr("the password must have %1 to %2 characters")
                                   .arg(QString::number(kMinPasswordLength), QString::number(kMaxPasswordLength)));
    if (!input.confirmsNewPassword())
        return Outcome::success();
    QString again;
    // The retype is compared first and then wiped, before the read's result is looked at, so its
    // characters are overwritten on the cancelled path too.
    const bool typed = input.read(DialogueText::tr("Type the password again"), again);
    const bool same = again == password;
    again.fill(QChar(0));
    if (!typed)
        return cancelled();
    return same ? Outcome::success() : Outcome::failed(DialogueText::tr("the two passwords differ"));
}

Outcome readPassword(const DialogueKind &kind, PasswordInput &input, const QString &prompt, QString &password)
{
    // A failed read ends the dialogue here. Only enrolment (newPassword) goes on to the length
    // check and the retype.
    if (!input.read(prompt, password))
        return cancelled();
    return kind.newPassword ? checkNewPassword(input, password) : Outcome::success();
}

void showProgress(const DriverSignal &progress)
{
    // A message that is not a JSON object parses to an empty object and so is printed as it came.
    // A message of {"progress":40} prints "stage passed: 40%".
    const QJsonObject stage = QJsonDocument::fromJson(progress.message().toUtf8()).object();
    const QString passed =
        stage.contains(QLatin1String("progress"))
            ? DialogueText::tr("stage passed: %1%").arg(QString::number(stage.value(QLatin1String("progress")).toInt()))
            : DialogueText::tr("stage passed: %1").arg(progress.message());
    printf("%s\n", passed.toLocal8Bit().constData());
    fflush(stdout);
}

Outcome finish(DriverClient &client, const DialogueKind &kind, const QString &user, const QString &password)
{
    // The password travels with the work call. Its progress reports and its final status come back
    // as signals, taken after the call returns.
    const Outcome worked = client.call(kind.work, {user, password});
    if (!worked.ok())
        return worked;
    const QList<DriverSignal> received = client.takeSignals();
    // Code-2 statuses are progress reports, printed in the order they were received before the
    // outcome is decided.
    for (const DriverSignal &signal : received) {
        if (signal.isStatus(kind.status, 2))
            showProgress(signal);
    }
    // Code 0 is checked before code 1, so a batch that holds both counts as success.
    if (findSignal(received, kind.status, 0))
        return Outcome::success(kind.success(user));
    if (const DriverSignal *failed = findSignal(received, kind.status, 1))
        return Outcome::failed(kind.failure(*failed, user));
    // Neither code came. The message names the work call, for example enrollWork, so the missing
    // reply can be traced.
    return Outcome::failed(DialogueText::tr("the daemon sent no outcome for %1").arg(kind.work));
}

} // namespace

const DialogueKind &enrolmentDialogue()
{
    // Enrolment gives start the fixed operand "ukeyctl" after the user, and sets newPassword so
    // that the password is length-checked and typed twice.
    static const DialogueKind kind{QStringLiteral("enroll"),
                                   QStringLiteral("ukeyctl"),
                                   QStringLiteral("enrollRequestPassword"),
                                   QStringLiteral("enrollWork"),
                                   QStringLiteral("enrollStatusChanged"),
                                   QStringLiteral("stopEnroll"),
                                   true,
                                   enrolRefusal,
                                   enrolFailure,
                                   enrolSuccess};
    return kind;
}

const DialogueKind &verificationDialogue()
{
    // Verification gives start 0 as its second operand and takes the password once, without
    // checks.
    static const DialogueKind kind{QStringLiteral("verify"),
                                   0,
                                   QStringLiteral("verifyRequestPassword"),
                                   QStringLiteral("verifyWork"),
                                   QStringLiteral("verifyStatusChanged"),
                                   QStringLiteral("verifyStop"),
                                   false,
                                   verifyRefusal,
                                   verifyFailure,
                                   verifySuccess};
    return kind;
}

Outcome wrongPassword()
{
    return Outcome::failed(DialogueText::tr("wrong password"));
}

Outcome requireToken(DriverClient &client)
{
    QVariant count;
    // The count comes back through the pointer. A value that does not convert to a number reads as
    // 0, and so as no token.
    const Outcome counted = client.call(QStringLiteral("getDeviceCount"), {}, &count);
    if (!counted.ok())
        return counted;
    return count.toInt() > 0 ? Outcome::success() : Outcome::failed(DialogueText::tr("no token plugged in"));
}

Outcome runDialogue(DriverClient &client, const DialogueKind &kind, const QString &user, PasswordInput &input)
{
    // Declared first so that its destructor releases the token on each return below, whichever
    // step fails.
    OpenToken token(client);
    Outcome outcome = token.open();
    if (!outcome.ok())
        return outcome;
    QString prompt;
    // Assigned and tested in one step: a refusal or a missing request returns before any password
    // is read.
    if (!(outcome = requestPassword(client, kind, user, prompt)).ok())
        return outcome;
    QString password;
    outcome = readPassword(kind, input, prompt, password);
    if (!outcome.ok()) {
        (void)client.call(kind.cancel); // its own status only repeats the cancellation
        // Whatever signals the cancel produced are taken and thrown away, so that they are not
        // picked up by a later takeSignals.
        client.takeSignals();
    } else {
        outcome = finish(client, kind, user, password);
    }
    // The password's characters are overwritten with zeros on both paths before the outcome is
    // returned.
    password.fill(QChar(0));
    return outcome;
}

} // namespace ukeyctl
