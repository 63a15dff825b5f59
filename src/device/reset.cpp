// Reset and deletion: the token's applications and the host's enrolment
// records, reported with restStatus.
#include "host/driver_utils.h"
#include "host/records.h"
#include "service/driver_service.h"
#include "skf/name_list.h"
#include "skf/skf_call.h"

#include <algorithm>
#include <stdio.h>

using skf::Trace;

ULONG LirnUkeyDriverVevovoDbusService::listApplications(std::vector<std::string> &names)
{
    char list[skf::kNameListSize] = {};
    ULONG size = sizeof list;
    const ULONG rc = SKF(SKF_EnumApplication).traced(Trace::LeadingNewline, hDev.get(), list, &size);
    names = rc == SAR_OK ? skf::parseNameList(list, sizeof list) : std::vector<std::string>();
    return rc;
}

bool LirnUkeyDriverVevovoDbusService::deleteApplication(std::string name)
{
    printf("SKF_DeleteApplication %s\n", name.c_str());
    return SKF(SKF_DeleteApplication)(hDev.get(), name.data()) == SAR_OK;
}

// Wipes every application and every enrolment record.
void LirnUkeyDriverVevovoDbusService::resetDevice(int i)
{
    if (!connectForReset(i))
        return;
    emit restStatus(QString(), wipeToken() ? 0 : 1, QString());
    finishReset(i);
}

// Removes one user's enrolment, on the token and on the host.
void LirnUkeyDriverVevovoDbusService::deleteFingerByName(const QString &userId, const QString &)
{
    if (!isEnrollableUserId(userId)) {
        emit restStatus(QString(), 1, QString());
        return;
    }
    if (!connectForReset(0))
        return;
    emit restStatus(QString(), deleteUserEnrolment(userId) ? 0 : 1, QString());
    finishReset(0);
}

void LirnUkeyDriverVevovoDbusService::deleteAllFeatureByUserId(const QString &userId)
{
    deleteFingerByName(userId, QString());
}

// Uses the connection held, whatever the record says, or connects token i.
// Without a token nothing happens and nothing is reported.
bool LirnUkeyDriverVevovoDbusService::connectForReset(int i)
{
    if (!hDev)
        openDevice(i);
    if (hDev)
        return true;
    resetSessionState(Idle);
    return false;
}

void LirnUkeyDriverVevovoDbusService::finishReset(int i)
{
    if (hDev)
        releaseDevice(i);
    resetSessionState(Idle);
}

// Deleting applications needs device authentication. A failure to list or
// to authenticate changes nothing. Each user's record goes with the user's
// application, so an application the token keeps keeps its record; the data
// directory goes once the token is empty. Done only when every application
// and every record went, and their going survives a power cut.
bool LirnUkeyDriverVevovoDbusService::wipeToken()
{
    std::vector<std::string> names;
    if (listApplications(names) != SAR_OK)
        return false;
    if (!names.empty() && !authenticateDevice())
        return false;
    bool allGone = true;
    for (const std::string &name : names) {
        if (!deleteApplication(name) || !removeMarker(userIdOfApplication(name)))
            allGone = false;
    }
    return allGone && DriverUtils::instance()->removePath(dataDir);
}

// The marker goes only once the token no longer holds the user's application.
bool LirnUkeyDriverVevovoDbusService::deleteUserEnrolment(const QString &userId)
{
    std::vector<std::string> names;
    if (listApplications(names) != SAR_OK)
        return false;
    const std::string appName = applicationName(userId).toStdString();
    if (std::find(names.begin(), names.end(), appName) != names.end()) {
        if (!authenticateDevice() || !deleteApplication(appName))
            return false;
    }
    return removeMarker(userId);
}
