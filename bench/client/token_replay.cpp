// The driver's token calls replayed from the bench process on the same library, resolved with dlopen, so that the
// token's own share of each operation can be timed.
#include "token_replay.h"

#include "common.h"

#include <cstring>
#include <dlfcn.h>

namespace bench {
namespace {

// Name lists are read into 512-byte buffers, larger than the 64 bytes announced to SKF_EnumDev.
constexpr size_t kNameListSize = 512;
constexpr ULONG kDeviceListSize = 64; // what the driver offers SKF_EnumDev
const unsigned char kDevAuthKey[16] = {'7', '3', '0', '6', '1', '5', '8', '2', '4', '9', '6', '1', '7', '3', '0', '2'};

// A missing symbol ends the run, so every api_ pointer is set once construction returns.
template <typename Fn>
Fn resolve(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    if (!symbol)
        die(QStringLiteral("the token library lacks %1").arg(QLatin1String(name)));
    return reinterpret_cast<Fn>(symbol);
}

} // namespace

TokenReplay::TokenReplay(const QString &libraryPath)
{
    library_ = dlopen(libraryPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library_)
        die(QStringLiteral("cannot load %1: %2").arg(libraryPath, QString::fromLocal8Bit(dlerror())));
// The macro expands once per entry of BENCH_REPLAY_ENTRIES. Each pointer is typed from that
// function's declaration.
#define BENCH_REPLAY_RESOLVE(name) api_.name = resolve<decltype(&::name)>(library_, #name);
    BENCH_REPLAY_ENTRIES(BENCH_REPLAY_RESOLVE)
#undef BENCH_REPLAY_RESOLVE
}

TokenReplay::~TokenReplay()
{
    releaseDevice();
    // The library stays loaded, as in the driver.
}

bool TokenReplay::enumerateFirstToken(QByteArray &name)
{
    char list[kNameListSize] = {};
    // The library is told 64 bytes, as the driver tells it, although the buffer holds 512.
    ULONG size = kDeviceListSize;
    if (api_.SKF_EnumDev(TRUE, list, &size) != SAR_OK)
        return false;
    // The list is zero-separated. Building from a char pointer stops at the first zero, so only
    // the first name is kept, and it is empty when no token is listed.
    name = QByteArray(list);
    return true;
}

bool TokenReplay::getDeviceCount()
{
    QByteArray first;
    // A count succeeds when enumeration works and lists at least one name.
    return enumerateFirstToken(first) && !first.isEmpty();
}

bool TokenReplay::getDeviceName()
{
    QByteArray first;
    if (!enumerateFirstToken(first))
        return false;
    DEVHANDLE device = nullptr;
    if (api_.SKF_ConnectDev(first.data(), &device) != SAR_OK)
        return false;
    DEVINFO info = {};
    const ULONG rc = api_.SKF_GetDevInfo(device, &info);
    // The device is disconnected whether or not the info call succeeded.
    api_.SKF_DisConnectDev(device);
    return rc == SAR_OK;
}

// The driver counts the tokens first, then lists them again to connect.
bool TokenReplay::openDevice()
{
    QByteArray first;
    if (!getDeviceCount() || !enumerateFirstToken(first))
        return false;
    // The handle is kept in hDev_ for the steps that follow; each dialogue releases it afterwards.
    return api_.SKF_ConnectDev(first.data(), &hDev_) == SAR_OK;
}

void TokenReplay::releaseDevice()
{
    if (hDev_)
        api_.SKF_DisConnectDev(hDev_);
    hDev_ = nullptr;
}

bool TokenReplay::authenticateDevice()
{
    DEVINFO info = {};
    if (api_.SKF_GetDevInfo(hDev_, &info) != SAR_OK)
        return false;
    // Only 8 random bytes are generated, but 16 are encrypted below, so the last 8 are the zeros
    // from the initialiser.
    BYTE challenge[32] = {};
    BYTE key[32] = {};
    BYTE response[1024] = {};
    if (api_.SKF_GenRandom(hDev_, challenge, 8) != SAR_OK)
        return false;
    // The 16 key bytes fill half of the zeroed 32-byte key buffer.
    memcpy(key, kDevAuthKey, sizeof kDevAuthKey);
    HANDLE hKey = nullptr;
    if (api_.SKF_SetSymmKey(hDev_, key, info.DevAuthAlgId, &hKey) != SAR_OK)
        return false;
    // Zeroed cipher parameters.
    const BLOCKCIPHERPARAM params = {};
    ULONG length = sizeof response;
    const bool accepted = api_.SKF_EncryptInit(hKey, params) == SAR_OK
                          && api_.SKF_Encrypt(hKey, challenge, 16, response, &length) == SAR_OK
                          && api_.SKF_DevAuth(hDev_, response, 16) == SAR_OK;
    // The session key is closed whether or not authentication was accepted.
    api_.SKF_CloseHandle(hKey);
    return accepted;
}

bool TokenReplay::createApplication(const QString &user, const QString &password)
{
    char name[kNameListSize] = {};
    const QByteArray appName = user.toLocal8Bit();
    // The name goes into a zeroed buffer, so it ends at the first byte not copied.
    memcpy(name, appName.constData(), size_t(appName.size()));
    QByteArray pin = password.toLocal8Bit();
    // The retry limit is the password's length: an 8-character password allows 8 tries. The same
    // PIN serves as both admin and user PIN.
    const ULONG retries = ULONG(password.length());
    HAPPLICATION app = nullptr;
    if (api_.SKF_CreateApplication(hDev_, name, pin.data(), retries, pin.data(), retries, SECURE_ANYONE_ACCOUNT, &app)
        != SAR_OK)
        return false;
    api_.SKF_CloseApplication(app);
    return true;
}

bool TokenReplay::verifyUserPin(const QString &user, const QString &password)
{
    QByteArray name = user.toLocal8Bit();
    HAPPLICATION app = nullptr;
    if (api_.SKF_OpenApplication(hDev_, name.data(), &app) != SAR_OK)
        return false;
    QByteArray pin = password.toLocal8Bit();
    ULONG retries = 0;
    // The remaining-retries count is not used.
    const ULONG rc = api_.SKF_VerifyPIN(app, USER_TYPE, pin.data(), &retries);
    api_.SKF_CloseApplication(app);
    return rc == SAR_OK;
}

bool TokenReplay::enrollDialogue(const QString &user, const QString &password)
{
    char list[kNameListSize] = {};
    ULONG size = sizeof list;
    // Enrolment goes on only when the token lists no applications: an empty list starts with its
    // terminating zero. The && chain stops at the first failure, and the device is released in
    // every case.
    const bool done = openDevice() && api_.SKF_EnumApplication(hDev_, list, &size) == SAR_OK && list[0] == '\0'
                      && authenticateDevice() && createApplication(user, password);
    releaseDevice();
    return done;
}

bool TokenReplay::verifyDialogue(const QString &user, const QString &password)
{
    char list[kNameListSize] = {};
    ULONG size = sizeof list;
    // Here authentication comes before the application list, and the list's contents are not
    // checked.
    const bool done = openDevice() && authenticateDevice() && api_.SKF_EnumApplication(hDev_, list, &size) == SAR_OK
                      && verifyUserPin(user, password);
    releaseDevice();
    return done;
}

bool TokenReplay::deleteApplication(const QString &user)
{
    QByteArray name = user.toLocal8Bit();
    // The device is authenticated before the deletion, and released afterwards whatever the
    // outcome.
    const bool done = openDevice() && authenticateDevice() && api_.SKF_DeleteApplication(hDev_, name.data()) == SAR_OK;
    releaseDevice();
    return done;
}

} // namespace bench
