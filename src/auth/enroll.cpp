// Enrolment: an application on the token, named after the user, whose PINs
// are the password the user typed, and the user's marker file on the host.
#include "auth/prompts.h"
#include "auth/secret.h"
#include "host/driver_utils.h"
#include "host/journal.h"
#include "host/records.h"
#include "service/driver_service.h"
#include "skf/name_list.h"
#include "skf/skf_call.h"

#include <stdio.h>
#include <string.h>

namespace {
// A token takes one enrolment, and none while another program's application
// is on it: the administrator is told which applications stand in the way.
QString refusalForApplications(const std::vector<std::string> &names)
{
    QStringList shown;
    for (const std::string &name : names)
        shown << printableText(QString::fromLocal8Bit(name.data(), int(name.size())));
    return QLatin1String(journal_lines::kEnrolmentRefused) + shown.join(QStringLiteral(", "))
           + QLatin1String(journal_lines::kEnrolmentRefusedEnd);
}
} // namespace

void LirnUkeyDriverVevovoDbusService::enroll(const QString &userId, const QString &fingerName)
{
    if (!hDev)
        return endEnroll(prompts::kSubcodeFailed);
    currentUserId = userId;
    currentFingerName = fingerName;
    if (!isEnrollableUserId(userId))
        return endEnroll(prompts::kSubcodeFailed);

    std::vector<std::string> names;
    const ULONG rc = listApplications(names);
    printf("SKF_EnumApplication %s\n", names.empty() ? "" : names.front().c_str());
    if (rc != SAR_OK)
        return endEnroll(prompts::kSubcodeFailed);
    if (!names.empty()) {
        journalLine(refusalForApplications(names));
        return endEnroll(prompts::kSubcodeAlreadyEnrolled);
    }
    if (markerExists(userId))
        return endEnroll(prompts::kSubcodeAlreadyEnrolled);

    workState = Enrolling;
    const bool chinese = DriverUtils::instance()->isChineseLocale();
    emit enrollRequestPassword(currentUserId, chinese ? prompts::kEnrollChinese : prompts::kEnrollEnglish);
}

// Goes on only for the user whose enroll asked for the password (Enrolling):
// after a refused enroll, a verify or an enrollWork that failed it takes the
// failure ending, or the token would take an enrolment enroll refused.
void LirnUkeyDriverVevovoDbusService::enrollWork(const QString &req_id, const QString &password)
{
    if (workState != Enrolling || req_id != currentUserId || password.isEmpty() || !hDev)
        return endEnrollWork();
    if (password.compare(QLatin1String("q"), Qt::CaseInsensitive) == 0)
        return endEnrollWork(); // the cancellation stopEnroll sends
    if (!passwordLengthAccepted(password) || !isEnrollableUserId(currentUserId))
        return endEnrollWork();
    if (!authenticateDevice())
        return endEnrollWork();

    char name[skf::kNameListSize] = {};
    const QByteArray appName = applicationName(currentUserId);
    memcpy(name, appName.constData(), size_t(appName.size()));
    SecretBytes pin(password);
    const ULONG retries = ULONG(password.length());
    skf::ApplicationHandle app;
    if (SKF(SKF_CreateApplication)(hDev.get(), name, pin.data(), retries, pin.data(), retries,
                                   ULONG(SECURE_ANYONE_ACCOUNT), app.receive())
        != SAR_OK)
        return endEnrollWork();
    app.close();

    if (!createMarkerOrRollBack(appName))
        return endEnrollWork();
    emit enrollStatusChanged(currentUserId, 2, prompts::enrollProgress(100));
    emit enrollStatusChanged(currentUserId, 0, QString());
}

// The marker file completes the enrolment on the host, once it and its
// directory are durable. Without it the new application would be refused by
// verification and would block every later enrolment on the token, so it is
// deleted again.
bool LirnUkeyDriverVevovoDbusService::createMarkerOrRollBack(const QByteArray &appName)
{
    printf("path: %s\n", markerPath(currentUserId).toLocal8Bit().constData());
    if (DriverUtils::instance()->ensureDir(dataDir) && writeMarker(currentUserId))
        return true;
    deleteApplication(appName.toStdString());
    return false;
}

void LirnUkeyDriverVevovoDbusService::stopEnroll()
{
    if (!isDeviceOpen())
        return;
    enrollWork(currentUserId, QStringLiteral("q")); // its failure ending is the cancellation signal
    endSession(EnrollStopped, Connection::Release);
}

void LirnUkeyDriverVevovoDbusService::endEnroll(const QString &message)
{
    resetSessionState(Idle);
    emit enrollStatusChanged(currentUserId, 1, message);
}

void LirnUkeyDriverVevovoDbusService::endEnrollWork()
{
    resetSessionState(EnrollStopped);
    emit enrollStatusChanged(currentUserId, 1, prompts::kSubcodeFailed);
}
