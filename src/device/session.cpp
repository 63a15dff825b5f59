// Device session: which token the service is connected to.
#include "service/driver_service.h"

#include "skf/library_helper.h"
#include "skf/library_layout.h"
#include "skf/name_list.h"
#include "skf/skf_call.h"

#include <stdio.h>
#include <string.h>

using skf::Trace;

// The present tokens, in the library's order. The library is first told that
// the list may hold 64 bytes; when it refuses that, whatever its code (a
// longer list, two tokens with long names, is refused with
// SAR_BUFFER_TOO_SMALL by most libraries, with another code by some), it is
// asked once more with the whole buffer. A call the library never answered
// (its helper failed) is not repeated.
ULONG LirnUkeyDriverVevovoDbusService::enumerateTokens(std::vector<std::string> &names)
{
    char list[skf::kNameListSize] = {};
    ULONG size = 64;
    ULONG rc = SKF(SKF_EnumDev).traced(Trace::LeadingNewline, TRUE, list, &size);
    if (rc != SAR_OK && skf::lastCallAnswered()) {
        const ULONG refused = rc;
        memset(list, 0, sizeof list);
        size = sizeof list;
        rc = SKF(SKF_EnumDev).traced(Trace::LeadingNewline, TRUE, list, &size);
        if (rc == SAR_OK && refused != SAR_BUFFER_TOO_SMALL)
            skf::sawShortBufferRefused(refused);
    }
    names = rc == SAR_OK ? skf::parseNameList(list, sizeof list) : std::vector<std::string>();
    return rc;
}

int LirnUkeyDriverVevovoDbusService::getDeviceCount()
{
    return countListedTokens() > 0 ? 1 : 0;
}

// Every name the library lists (0 when it cannot list them): one SKF_EnumDev.
int LirnUkeyDriverVevovoDbusService::countListedTokens()
{
    std::vector<std::string> names;
    return enumerateTokens(names) == SAR_OK ? int(names.size()) : 0;
}

// The label of the first present token that connects, read over a
// connection of its own. Libraries built on a card reader layer may list an
// empty reader or a stale entry before the token: each name is tried in list
// order (an empty list: the empty name) until one connects.
QString LirnUkeyDriverVevovoDbusService::getDeviceName()
{
    std::vector<std::string> names;
    if (enumerateTokens(names) != SAR_OK)
        return {};
    if (names.empty())
        names.emplace_back();
    for (std::string &name : names) {
        skf::DeviceHandle device;
        if (SKF(SKF_ConnectDev)(name.data(), device.receive()) != SAR_OK) {
            if (!skf::lastCallAnswered())
                return {};
            continue;
        }
        DEVINFO info = {};
        const ULONG rc = SKF(SKF_GetDevInfo)(device.get(), &info);
        device.close();
        return rc == SAR_OK ? QString::fromStdString(skf::labelText(info)) : QString();
    }
    return {};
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
    // From index i on, the first name that connects: a stale entry or an
    // empty reader listed there is passed over.
    for (int n = 0; n < int(names.size()); ++n) {
        printf(" %d.%s\n", n, names[n].c_str());
        if (i < 0 || n < i)
            continue;
        if (connectToken(names[n], i) || !skf::lastCallAnswered())
            return;
    }
    if (i < 0 || i >= int(names.size()))
        resetSessionState(Idle);
}

// A connection still held from an enrolment or verification that failed is
// let go before the new one is made.
bool LirnUkeyDriverVevovoDbusService::connectToken(std::string name, int i)
{
    hDev.close();
    skf::DeviceHandle connection;
    if (SKF(SKF_ConnectDev)(name.data(), connection.receive()) != SAR_OK)
        return false;
    hDev = std::move(connection);
    deviceState = Opened;
    deviceIndex = i;
    workState = Idle;
    rememberSessionOwner();
    return true;
}

void LirnUkeyDriverVevovoDbusService::releaseDevice(int)
{
    endSession(Idle, Connection::Release);
}

bool LirnUkeyDriverVevovoDbusService::isDeviceOpen() const
{
    return deviceState == Opened;
}

// The three ways out of a session (releaseDevice, stopEnroll, verifyStop) end
// it here: the user and finger names are forgotten and the record reset; the
// token is disconnected, and the caller that opened it forgotten, only when
// the way out releases it (verifyStop keeps the connection).
void LirnUkeyDriverVevovoDbusService::endSession(WorkState after, Connection connection)
{
    if (connection == Connection::Release) {
        hDev.close();
        forgetSessionOwner();
    }
    currentFingerName.clear();
    currentUserId.clear();
    resetSessionState(after);
}

// The record says no session (Closed, no index) and what ended it; the
// connection, if any, is kept. Every end of a session, and every failure
// ending of a dialogue, passes here: a presence look that waited for the
// session runs once the current call is over.
void LirnUkeyDriverVevovoDbusService::resetSessionState(WorkState after)
{
    deviceState = Closed;
    deviceIndex = -1;
    workState = after;
    resumePostponedPresenceSync();
}
