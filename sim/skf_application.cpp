// Application and PIN entry points.
#include "access.h"
#include "call.h"
#include "name_list.h"
#include "quirks.h"
#include "text.h"

namespace skfsim {
namespace {

// Only these two types name a PIN. Callers test this before their pointers, so any other type
// gives SAR_USER_TYPE_INVALID first.
bool isPinType(ULONG type)
{
    return type == ADMIN_TYPE || type == USER_TYPE;
}

// Reads a PIN given by the caller, never past kMaxPinLength + 1 bytes.
// SAR_OK when its length is within the token's range.
ULONG readPin(const char *text, std::string_view &pin)
{
    // An over-long PIN gets a length above the maximum here and so is refused.
    const size_t length = boundedLength(text, kMaxPinLength);
    if (!isValidPinLength(length))
        return SAR_PIN_LEN_RANGE;
    pin = std::string_view(text, length);
    return SAR_OK;
}

ULONG readAppName(const char *text, std::string &name)
{
    const size_t length = boundedLength(text, kMaxAppNameLength);
    // Empty names are refused as well, and an over-long one measures kMaxAppNameLength + 1.
    if (length == 0 || length > kMaxAppNameLength)
        return SAR_NAMELENERR;
    name.assign(text, length);
    return SAR_OK;
}

// Any type other than ADMIN_TYPE selects the user PIN, so callers check isPinType first.
PinRecord &pinOf(Application &app, ULONG type)
{
    return type == ADMIN_TYPE ? app.admin : app.user;
}

// Checks pin against the PIN of the given type of an application, updating
// and persisting its remaining count. On success, onAccepted may change the
// application further (in the same write). retries receives the remaining
// count of the PIN checked.
ULONG checkApplicationPin(ApplicationAccess &access, ULONG type, std::string_view pin, ULONG &retries,
                          const std::function<void(Application &)> &onAccepted = {})
{
    // The id is copied out first. The lambda finds the application again by id in the token it is
    // given, so an application deleted meanwhile gives SAR_APPLICATION_NOT_EXISTS.
    const std::string appId = access.application->appId;
    return changeToken(*access.device.connection, [&](Token &token, bool &changed) {
        Application *app = token.findAppById(appId);
        if (!app)
            return SAR_APPLICATION_NOT_EXISTS;
        PinRecord &record = pinOf(*app, type);
        const uint32_t before = record.retriesLeft;
        const PinCheck check = checkPin(record, pin);
        // Set even for a wrong or locked PIN, so the caller can report it.
        retries = record.retriesLeft;
        // A check that leaves the count as it was writes nothing, unless onAccepted runs.
        changed = record.retriesLeft != before;
        if (check == PinCheck::Locked)
            return SAR_PIN_LOCKED;
        if (check == PinCheck::Incorrect)
            return SAR_PIN_INCORRECT;
        // onAccepted runs only after the PIN was accepted and inside the same change, so the new
        // state and the count are stored together.
        if (onAccepted) {
            onAccepted(*app);
            changed = true;
        }
        return SAR_OK;
    });
}

// A PIN check tells the caller the remaining count, right or wrong.
ULONG reportRetries(ULONG rc, ULONG left, ULONG *retries, JournalLine::Fields &out)
{
    // Other errors, such as a bad handle or a missing application, leave *retries as the caller
    // passed it.
    if (rc == SAR_OK || rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED) {
        // Written through writeUlongArgument, so the ulong64 quirk decides its width.
        writeUlongArgument(retries, left);
        out.number("retry", left);
    }
    return rc;
}

ULONG enumApplications(DEVHANDLE hDev, LPSTR nameList, ULONG *size, JournalLine::Fields &out)
{
    // Checked first, so a null size is refused even for a bad handle.
    if (!size)
        return SAR_INVALIDPARAMERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    std::vector<std::string> names;
    // Names follow the token's order of applications; fillNameList applies the list format and the
    // size rules.
    for (const Application &app : access.token.apps)
        names.push_back(app.name);
    return fillNameList(names, nameList, size, out);
}

// The handle records the connection and the application id, not a pointer, so each later use looks
// the application up again.
HAPPLICATION openHandle(const DeviceAccess &access, const std::string &appId)
{
    OpenApplication application;
    application.device = access.device;
    application.appId = appId;
    return toHandle(Registry::instance().add(std::move(application)));
}

// Bundles the arguments of CreateApplication so they can be validated in one place.
struct NewApplication {
    LPSTR name;
    LPSTR adminPin;
    DWORD adminRetries;
    LPSTR userPin;
    DWORD userRetries;
    DWORD createFileRights;
};

// Validates what CreateApplication was given and builds the application.
ULONG prepareApplication(const NewApplication &request, Application &app)
{
    std::string name;
    std::string_view adminPin;
    std::string_view userPin;
    // The name is checked first. Any bad PIN length becomes SAR_PIN_LEN_RANGE, and bad retry
    // counts are checked last.
    if (ULONG rc = readAppName(request.name, name); rc != SAR_OK)
        return rc;
    if (readPin(request.adminPin, adminPin) != SAR_OK || readPin(request.userPin, userPin) != SAR_OK)
        return SAR_PIN_LEN_RANGE;
    if (!isValidRetryCount(request.adminRetries) || !isValidRetryCount(request.userRetries))
        return SAR_INVALIDPARAMERR;
    app = makeApplication(name, adminPin, request.adminRetries, userPin, request.userRetries, request.createFileRights);
    return SAR_OK;
}

ULONG createApplication(DEVHANDLE hDev, const NewApplication &request, HAPPLICATION *phApp, JournalLine::Fields &out)
{
    // All pointers are checked before the handle, so a null one gives SAR_INVALIDPARAMERR even
    // with a bad hDev.
    if (!request.name || !request.adminPin || !request.userPin || !phApp)
        return SAR_INVALIDPARAMERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    // Creating requires an earlier successful SKF_DevAuth on this connection.
    if (!access.connection->authenticated)
        return SAR_USER_NOT_LOGGED_IN;
    // The application is built before the token is changed, so a validation error never touches
    // the stored token.
    Application app;
    if (ULONG rc = prepareApplication(request, app); rc != SAR_OK)
        return rc;
    const ULONG rc = changeToken(*access.connection, [&](Token &token, bool &changed) {
        // A duplicate name is reported before the room check, so on a full token the same name
        // still gives SAR_APPLICATION_EXISTS.
        if (token.findApp(app.name))
            return SAR_APPLICATION_EXISTS;
        if (token.apps.size() >= kMaxAppsPerToken)
            return SAR_NO_ROOM;
        token.apps.push_back(app);
        changed = true;
        return SAR_OK;
    });
    // No handle is made unless the new application was stored.
    if (rc != SAR_OK)
        return rc;
    *phApp = openHandle(access, app.id);
    out.handle("hApp", *phApp);
    return SAR_OK;
}

ULONG deleteApplication(DEVHANDLE hDev, LPSTR appName)
{
    if (!appName)
        return SAR_INVALIDPARAMERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    if (!access.connection->authenticated)
        return SAR_USER_NOT_LOGGED_IN;
    std::string name;
    if (ULONG rc = readAppName(appName, name); rc != SAR_OK)
        return rc;
    return changeToken(*access.connection, [&](Token &token, bool &changed) {
        // The result of removeApp doubles as the changed flag, so an unknown name writes nothing.
        changed = token.removeApp(name);
        return changed ? SAR_OK : SAR_APPLICATION_NOT_EXISTS;
    });
}

ULONG openApplication(DEVHANDLE hDev, LPSTR appName, HAPPLICATION *phApp, JournalLine::Fields &out)
{
    if (!appName || !phApp)
        return SAR_INVALIDPARAMERR;
    // The name is checked before the handle, so an empty or over-long name gives SAR_NAMELENERR
    // whatever hDev is.
    std::string name;
    if (ULONG rc = readAppName(appName, name); rc != SAR_OK)
        return rc;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    // Looked up by name in the token that access loaded; the new handle keeps only the id.
    const Application *app = access.token.findApp(name);
    if (!app)
        return SAR_APPLICATION_NOT_EXISTS;
    *phApp = openHandle(access, app->id);
    out.handle("hApp", *phApp);
    return SAR_OK;
}

ULONG closeApplication(HAPPLICATION hApp)
{
    Registry &registry = Registry::instance();
    // A handle that names no open application yields no device, and so SAR_INVALIDHANDLEERR.
    void *device = deviceOfApplication(hApp);
    if (!device)
        return SAR_INVALIDHANDLEERR;
    DeviceAccess access;
    // This result only decides whether SAR_DEVICE_REMOVED is passed on. Any other access error
    // still ends in SAR_OK once the handle is removed.
    const ULONG rc = accessDevice(device, access, LockPolicy::NoWait);
    // The handle is released even when its token has gone.
    if (!registry.removeApplication(hApp))
        return SAR_INVALIDHANDLEERR;
    return rc == SAR_DEVICE_REMOVED ? rc : SAR_OK;
}

ULONG verifyPin(HAPPLICATION hApp, ULONG type, LPSTR pinText, ULONG *retries, JournalLine::Fields &out)
{
    if (!isPinType(type))
        return SAR_USER_TYPE_INVALID;
    if (!pinText || !retries)
        return SAR_INVALIDPARAMERR;
    std::string_view pin;
    if (ULONG rc = readPin(pinText, pin); rc != SAR_OK)
        return rc;
    ApplicationAccess access;
    if (ULONG rc = accessApplication(hApp, access); rc != SAR_OK)
        return rc;
    // Stays 0 if the check never reaches the PIN record.
    ULONG left = 0;
    const ULONG rc = checkApplicationPin(access, type, pin, left);
    return reportRetries(rc, left, retries, out);
}

ULONG changePin(HAPPLICATION hApp, ULONG type, LPSTR oldText, LPSTR newText, ULONG *retries, JournalLine::Fields &out)
{
    if (!isPinType(type))
        return SAR_USER_TYPE_INVALID;
    if (!oldText || !newText || !retries)
        return SAR_INVALIDPARAMERR;
    std::string_view oldPin;
    std::string_view newPin;
    if (readPin(oldText, oldPin) != SAR_OK || readPin(newText, newPin) != SAR_OK)
        return SAR_PIN_LEN_RANGE;
    ApplicationAccess access;
    if (ULONG rc = accessApplication(hApp, access); rc != SAR_OK)
        return rc;
    ULONG left = 0;
    const ULONG rc = checkApplicationPin(access, type, oldPin, left, [&](Application &app) {
        PinRecord &record = pinOf(app, type);
        // The new PIN keeps the old maximum retry count.
        record = makePinRecord(newPin, record.maxRetries);
    });
    return reportRetries(rc, left, retries, out);
}

ULONG getPinInfo(HAPPLICATION hApp, ULONG type, ULONG *maxRetries, ULONG *remaining, BOOL *defaultPin,
                 JournalLine::Fields &out)
{
    if (!isPinType(type))
        return SAR_USER_TYPE_INVALID;
    if (!maxRetries || !remaining || !defaultPin)
        return SAR_INVALIDPARAMERR;
    ApplicationAccess access;
    if (ULONG rc = accessApplication(hApp, access); rc != SAR_OK)
        return rc;
    // Read from the token as accessApplication loaded it; nothing is written.
    const PinRecord &record = pinOf(*access.app, type);
    *maxRetries = record.maxRetries;
    *remaining = record.retriesLeft;
    *defaultPin = FALSE; // the token keeps no factory PIN
    out.number("max", record.maxRetries).number("remain", record.retriesLeft).number("default", 0);
    return SAR_OK;
}

ULONG unblockPin(HAPPLICATION hApp, LPSTR adminText, LPSTR newUserText, ULONG *retries, JournalLine::Fields &out)
{
    if (!adminText || !newUserText || !retries)
        return SAR_INVALIDPARAMERR;
    std::string_view adminPin;
    std::string_view newUserPin;
    if (readPin(adminText, adminPin) != SAR_OK || readPin(newUserText, newUserPin) != SAR_OK)
        return SAR_PIN_LEN_RANGE;
    ApplicationAccess access;
    if (ULONG rc = accessApplication(hApp, access); rc != SAR_OK)
        return rc;
    ULONG left = 0;
    // Unblocking is gated by the admin PIN, so the count reported through retries is the admin
    // PIN's count.
    const ULONG rc = checkApplicationPin(access, ADMIN_TYPE, adminPin, left, [&](Application &app) {
        // Only the user PIN is replaced, and it keeps its maximum. The admin record changes only
        // through the check itself.
        app.user = makePinRecord(newUserPin, app.user.maxRetries);
    });
    return reportRetries(rc, left, retries, out);
}

} // namespace
} // namespace skfsim

using namespace skfsim;

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize)
{
    Call call("SKF_EnumApplication");
    call.in().handle("hDev", hDev);
    // A null buffer, which asks for the size, is noted in the journal.
    if (!szAppName)
        call.in().text("buf", "null");
    // Read through readUlongArgument, so the logged size uses the width the ulong64 quirk sets.
    if (pulSize)
        call.in().number("size", readUlongArgument(pulSize));
    return call.run([&] { return enumApplications(hDev, szAppName, pulSize, call.out()); });
}

ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                   LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION *phApplication)
{
    Call call("SKF_CreateApplication");
    // PINs enter the journal only as lengths, never as text.
    call.in()
        .handle("hDev", hDev)
        .name("app", szAppName)
        .length("adminpinlen", szAdminPin)
        .number("adminretry", dwAdminPinRetryCount)
        .length("userpinlen", szUserPin)
        .number("userretry", dwUserPinRetryCount)
        .code("rights", dwCreateFileRights);
    // Holds the caller's pointers as given; they are read only inside createApplication.
    const NewApplication request{szAppName, szAdminPin,          dwAdminPinRetryCount,
                                 szUserPin, dwUserPinRetryCount, dwCreateFileRights};
    return call.run([&] { return createApplication(hDev, request, phApplication, call.out()); });
}

ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName)
{
    Call call("SKF_DeleteApplication");
    call.in().handle("hDev", hDev).name("app", szAppName);
    return call.run([&] { return deleteApplication(hDev, szAppName); });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication)
{
    Call call("SKF_OpenApplication");
    call.in().handle("hDev", hDev).name("app", szAppName);
    return call.run([&] { return openApplication(hDev, szAppName, phApplication, call.out()); });
}

ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication)
{
    Call call("SKF_CloseApplication");
    call.in().handle("hApp", hApplication);
    return call.run([&] { return closeApplication(hApplication); });
}

ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG *pulRetryCount)
{
    Call call("SKF_VerifyPIN");
    call.in().handle("hApp", hApplication).number("type", ulPINType).length("pinlen", szPIN);
    return call.run([&] { return verifyPin(hApplication, ulPINType, szPIN, pulRetryCount, call.out()); });
}

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                           ULONG *pulRetryCount)
{
    Call call("SKF_ChangePIN");
    call.in()
        .handle("hApp", hApplication)
        .number("type", ulPINType)
        .length("oldpinlen", szOldPin)
        .length("newpinlen", szNewPin);
    return call.run([&] { return changePin(hApplication, ulPINType, szOldPin, szNewPin, pulRetryCount, call.out()); });
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                            ULONG *pulRemainRetryCount, BOOL *pbDefaultPin)
{
    Call call("SKF_GetPINInfo");
    call.in().handle("hApp", hApplication).number("type", ulPINType);
    return call.run([&] {
        return getPinInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin, call.out());
    });
}

ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG *pulRetryCount)
{
    Call call("SKF_UnblockPIN");
    call.in().handle("hApp", hApplication).length("adminpinlen", szAdminPIN).length("newpinlen", szNewUserPIN);
    return call.run([&] { return unblockPin(hApplication, szAdminPIN, szNewUserPIN, pulRetryCount, call.out()); });
}
