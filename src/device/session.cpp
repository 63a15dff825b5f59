// Device session: which token the service is connected to.
#include "service/driver_service.h"

#include "skf/name_list.h"
#include "skf/skf_call.h"

#include <stdio.h>
#include <string.h>

using skf::Trace;

// The present tokens, in the library's order. The library is first told that
// the list may hold 64 bytes; a longer list (two tokens with long names) is
// asked for again with the whole buffer.
ULONG LirnUkeyDriverVevovoDbusService::enumerateTokens(std::vector<std::string> &names)
{
    char list[skf::kNameListSize] = {};
    ULONG size = 64;
    ULONG rc = SKF(SKF_EnumDev).traced(Trace::LeadingNewline, TRUE, list, &size);
    if (rc == SAR_BUFFER_TOO_SMALL) {
        memset(list, 0, sizeof list);
        size = sizeof list;
        rc = SKF(SKF_EnumDev).traced(Trace::LeadingNewline, TRUE, list, &size);
    }
    names = rc == SAR_OK ? skf::parseNameList(list, sizeof list) : std::vector<std::string>();
    return rc;
}

int LirnUkeyDriverVevovoDbusService::getDeviceCount()
{
    std::vector<std::string> names;
    return enumerateTokens(names) == SAR_OK && !names.empty() ? 1 : 0;
}

// The label of the first present token, read over a connection of its own.
QString LirnUkeyDriverVevovoDbusService::getDeviceName()
{
    std::vector<std::string> names;
    if (enumerateTokens(names) != SAR_OK)
        return {};
    std::string first = names.empty() ? std::string() : names.front();
    skf::DeviceHandle device;
    if (SKF(SKF_ConnectDev)(first.data(), device.receive()) != SAR_OK)
        return {};
    DEVINFO info = {};
    const ULONG rc = SKF(SKF_GetDevInfo)(device.get(), &info);
    device.close();
    return rc == SAR_OK ? QString::fromStdString(skf::labelText(info)) : QString();
}

void LirnUkeyDriverVevovoDbusService::openDevice(int i)
{
    if (i == deviceIndex || deviceState == Opened)
        return;
    if (getDeviceCount() == 0)
        return;
    std::vector<std::string> names;
    if (enumerateTokens(names) != SAR_OK)
        return;
    for (int n = 0; n < int(names.size()); ++n) {
        printf(" %d.%s\n", n, names[n].c_str());
        if (n == i) {
            connectToken(names[n], i);
            return;
        }
    }
    closeRecord(Idle);
}

// A connection still held from an enrolment or verification that failed is
// let go before the new one is made.
void LirnUkeyDriverVevovoDbusService::connectToken(std::string name, int i)
{
    hDev.close();
    skf::DeviceHandle connection;
    if (SKF(SKF_ConnectDev)(name.data(), connection.receive()) != SAR_OK)
        return;
    hDev = std::move(connection);
    deviceState = Opened;
    deviceIndex = i;
    workState = Idle;
    rememberSessionOwner();
}

void LirnUkeyDriverVevovoDbusService::releaseDevice(int)
{
    hDev.close();
    forgetSessionOwner();
    currentFingerName.clear();
    currentUserId.clear();
    closeRecord(Idle);
}

bool LirnUkeyDriverVevovoDbusService::isDeviceOpen() const
{
    return deviceState == Opened;
}

// Every way out of a session passes here: a presence look that waited for it
// runs once the current call is over.
void LirnUkeyDriverVevovoDbusService::closeRecord(WorkState state)
{
    deviceState = Closed;
    deviceIndex = -1;
    workState = state;
    resumePostponedPresenceSync();
}
