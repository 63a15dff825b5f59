// Verification: the password offered as user PIN to the user's own
// application on the token.
#include "auth/prompts.h"
#include "auth/secret.h"
#include "host/driver_utils.h"
#include "host/journal.h"
#include "host/records.h"
#include "service/driver_service.h"
#include "skf/library_helper.h"
#include "skf/pin_tries.h"
#include "skf/skf_call.h"

#include <algorithm>
#include <stdio.h>

namespace {

// What a refused PIN check means, for the journal: the user's tries left, or
// that the PIN is locked. Never the PIN.
QString pinRefusal(const QString &user, ULONG rc, ULONG triesLeft)
{
    // The locked text is built once and used both for SAR_PIN_LOCKED and for a wrong try that
    // leaves none, so both journal lines name the lock alike.
    const QString locked = QStringLiteral("the token's PIN for %1 is locked").arg(user);
    switch (rc) {
    case SAR_PIN_LOCKED: return locked;
    case SAR_PIN_INCORRECT:
        if (triesLeft == 0)
            return QStringLiteral("wrong password; ") + locked + QStringLiteral(" now");
        // A count above skf::kMostPinTries is left out of the line: only the refusal itself is
        // written.
        if (triesLeft > skf::kMostPinTries)
            return QStringLiteral("wrong password");
        // For example, triesLeft 1 gives "wrong password, 1 try left" and triesLeft 3 gives "wrong
        // password, 3 tries left".
        return QStringLiteral("wrong password, %1 %2 left")
            .arg(triesLeft)
            .arg(triesLeft == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
    // Any other code is written as eight hex digits; for example, rc 0x2A gives "the token
    // answered 0x0000002a".
    default: return QStringLiteral("the token answered 0x%1").arg(rc, 8, 16, QLatin1Char('0'));
    }
}

} // namespace

// Only asks for the password. The check happens in verifyWork, with req_id equal to currentUserId.
// Without an open device nothing is emitted.
void LirnUkeyDriverVevovoDbusService::verify(const QString &userId, int)
{
    currentUserId = userId;
    if (!isDeviceOpen())
        return;
    // verifyStop acts only while workState is Verifying.
    workState = Verifying;
    const bool chinese = DriverUtils::instance()->isChineseLocale();
    emit verifyRequestPassword(currentUserId, chinese ? prompts::kVerifyChinese : prompts::kVerifyEnglish);
}

void LirnUkeyDriverVevovoDbusService::verifyWork(const QString &req_id, const QString &password)
{
    printf("verifyWork req_id=%s\n\n", req_id.toLocal8Bit().constData());
    // Every refusal below ends in endVerifyWork, which resets the session record and emits status
    // 1.
    if (req_id != currentUserId || password.isEmpty() || !hDev) {
        skf::traceLine("verifyWork 1\n");
        return endVerifyWork();
    }
    // The length is checked before the token is touched.
    if (!passwordLengthAccepted(password)) {
        skf::traceLine("verifyWork password.length  error\n");
        return endVerifyWork();
    }
    if (!isEnrollableUserId(currentUserId)) {
        skf::traceLine("verifyWork invalid user id\n");
        return endVerifyWork();
    }
    // A user with no marker file in dataDir was never enrolled, so the token is not asked.
    if (!markerExists(currentUserId)) {
        skf::traceLine("verifyWork !file.exists\n");
        return endVerifyWork();
    }
    if (!authenticateDevice())
        return endVerifyWork();

    std::vector<std::string> names;
    if (listApplications(names) != SAR_OK || names.empty())
        return endVerifyWork();
    // Only the user's own application is asked: another user's password must
    // not log this user in, nor spend the retries of other applications.
    const QByteArray appName = applicationName(currentUserId);
    if (std::find(names.begin(), names.end(), appName.toStdString()) == names.end())
        return endVerifyWork();
    // verifyUserPin also journals a PIN that the token refused.
    if (!verifyUserPin(appName, password))
        return endVerifyWork();
    // Status 0 is success. The connection stays open until the session is ended.
    emit verifyStatusChanged(currentUserId, 0, QString());
}

bool LirnUkeyDriverVevovoDbusService::verifyUserPin(const QByteArray &appName, const QString &password)
{
    std::string name = appName.toStdString();
    printf("SKF_VerifyPIN %s\n", name.c_str());
    skf::ApplicationHandle app;
    if (SKF(SKF_OpenApplication)(hDev.get(), name.data(), app.receive()) != SAR_OK)
        return false;
    // The 8-bit copy of the PIN is wiped when verifyUserPin returns.
    SecretBytes pin(password);
    ULONG dwRetryNum = 0;
    const ULONG rc = SKF(SKF_VerifyPIN).quiet(app.get(), ULONG(USER_TYPE), pin.data(), &dwRetryNum);
    printf("SKF_VerifyPIN dwRet=%d    dwRetryNum=%d\n\n", int(rc), int(dwRetryNum));
    // Only a refusal that the token answered is journalled. A call whose helper failed brings no
    // tries count.
    if (rc != SAR_OK && skf::lastCallAnswered())
        journalLine(QLatin1String(journal_lines::kVerificationRefused) + currentUserId + QStringLiteral(" refused: ")
                    + pinRefusal(currentUserId, rc, dwRetryNum));
    return rc == SAR_OK;
}

void LirnUkeyDriverVevovoDbusService::verifyStop()
{
    if (workState != Verifying || !isDeviceOpen())
        return;
    // "q" is shorter than kMinPasswordLength, so verifyWork always ends in endVerifyWork and emits
    // status 1 without a PIN reaching the token.
    verifyWork(currentUserId, QStringLiteral("q")); // its failure ending is the cancellation signal
    endSession(VerifyStopped, Connection::Keep);
}

void LirnUkeyDriverVevovoDbusService::endVerifyWork()
{
    resetSessionState(VerifyStopped);
    // resetSessionState leaves currentUserId as it is, so the status still names the user.
    emit verifyStatusChanged(currentUserId, 1, QString());
}
