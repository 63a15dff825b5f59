// Device management and device authentication entry points.
#include "access.h"
#include "call.h"
#include "crypto.h"
#include "name_list.h"
#include "quirks.h"
#include "store.h"
#include "text.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace skfsim {
namespace {

// Largest length SKF_GenRandom accepts.
constexpr size_t kMaxRandomLength = 1024;
// Space figures reported in DEVINFO, where each application counts as a fixed 4096 bytes.
constexpr ULONG kTotalSpace = 65536;
constexpr ULONG kSpacePerApplication = 4096;
constexpr ULONG kMaxBufferSize = 1024;

// Copies at most fieldSize bytes and adds no NUL. A text that fills the field ends without one;
// shorter text relies on the field having been zeroed.
void copyField(CHAR *field, size_t fieldSize, const std::string &text)
{
    std::memcpy(field, text.data(), text.size() < fieldSize ? text.size() : fieldSize);
}

std::vector<std::string> tokenNamesToList(bool presentOnly)
{
    // The directory named by the environment is read at each call, so tokens added or removed show
    // up in the next list.
    const TokenStore store(directoryFromEnvironment());
    std::vector<std::string> names;
    // Under the stale-first-name quirk this name comes first, ahead of every real token.
    if (quirkIsOn(Quirk::StaleFirstName))
        names.push_back(kStaleReaderName);
    for (const std::string &name : store.tokenNames()) {
        const LoadedToken loaded = store.load(name);
        // Tokens that fail to load are never listed. With presentOnly false, tokens that load but
        // are not listed are included too.
        if (loaded.status == LoadedToken::Status::Ok && (isListed(loaded.token) || !presentOnly))
            names.push_back(name);
    }
    return names;
}

ULONG enumDevices(BOOL presentOnly, LPSTR nameList, ULONG *size, JournalLine::Fields &out)
{
    if (!size)
        return SAR_INVALIDPARAMERR;
    // Any non-zero BOOL counts as true.
    return fillNameList(tokenNamesToList(presentOnly != FALSE), nameList, size, out);
}

// Checks a token name given by the caller; SAR_OK when it can name a token.
ULONG checkTokenName(const char *name)
{
    if (!name)
        return SAR_INVALIDPARAMERR;
    // boundedLength stops one past the limit, so a longer name measures kMaxTokenNameLength + 1.
    if (boundedLength(name, kMaxTokenNameLength) > kMaxTokenNameLength)
        return SAR_NAMELENERR;
    return SAR_OK;
}

ULONG connectDevice(LPSTR name, DEVHANDLE *phDev, JournalLine::Fields &out)
{
    if (!phDev)
        return SAR_INVALIDPARAMERR;
    if (ULONG rc = checkTokenName(name); rc != SAR_OK)
        return rc;
    // A name of acceptable length that is not a valid token name can name no token, so it is
    // reported as a removed device, like an absent token.
    if (!isValidTokenName(name))
        return SAR_DEVICE_REMOVED;
    Connection connection;
    connection.dir = directoryFromEnvironment();
    connection.tokenName = name;
    const LoadedToken loaded = TokenStore(connection.dir).load(connection.tokenName);
    // Only a token that loads and is listed can be connected.
    if (loaded.status != LoadedToken::Status::Ok || !isListed(loaded.token))
        return SAR_DEVICE_REMOVED;
    connection.instance = loaded.token.instance;
    connection.insertion = loaded.token.insertion;
    Registry &registry = Registry::instance();
    // The registry mutex is taken only for add; the token was loaded without it.
    std::lock_guard<std::mutex> lock(registry.mutex());
    *phDev = toHandle(registry.add(std::move(connection)));
    out.handle("hDev", *phDev);
    return SAR_OK;
}

ULONG disconnectDevice(DEVHANDLE hDev)
{
    DeviceAccess access;
    const ULONG rc = accessDevice(hDev, access, LockPolicy::NoWait);
    if (rc == SAR_INVALIDHANDLEERR)
        return rc;
    // Released even when the token has gone; DisConnectDev also ends LockDev.
    Registry::instance().removeConnection(hDev);
    return rc;
}

ULONG getDeviceState(LPSTR name, ULONG *state, JournalLine::Fields &out)
{
    if (!state)
        return SAR_INVALIDPARAMERR;
    if (ULONG rc = checkTokenName(name); rc != SAR_OK)
        return rc;
    *state = DEV_ABSENT_STATE;
    // Absent stays the answer for an invalid name, a token that fails to load, or one that is not
    // listed. Once the arguments pass, the call itself succeeds.
    if (isValidTokenName(name)) {
        const LoadedToken loaded = TokenStore(directoryFromEnvironment()).load(name);
        if (loaded.status == LoadedToken::Status::Ok && isListed(loaded.token))
            *state = DEV_PRESENT_STATE;
    }
    out.number("state", *state);
    return SAR_OK;
}

ULONG setLabel(DEVHANDLE hDev, LPSTR label)
{
    if (!label)
        return SAR_INVALIDPARAMERR;
    // The same length rule as token names applies, and an empty label is accepted.
    const size_t length = boundedLength(label, kMaxLabelLength);
    if (length > kMaxLabelLength)
        return SAR_NAMELENERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    return changeToken(*access.connection, [&](Token &token, bool &changed) {
        token.label.assign(label, length);
        changed = true;
        return SAR_OK;
    });
}

void fillDeviceInfo(const Token &token, DEVINFO &info)
{
    // Zeroed first, so the texts from copyField are NUL-terminated whenever they are shorter than
    // their field.
    std::memset(&info, 0, sizeof info);
    info.Version = {1, 0};
    copyField(info.Manufacturer, sizeof info.Manufacturer, token.manufacturer);
    // Issuer repeats the manufacturer, since the token has no separate issuer.
    copyField(info.Issuer, sizeof info.Issuer, token.manufacturer);
    copyField(info.Label, sizeof info.Label, token.label);
    copyField(info.SerialNumber, sizeof info.SerialNumber, token.serial);
    info.HWVersion = {1, 0};
    info.FirmwareVersion = {1, 0};
    info.AlgSymCap = SGD_SM4_ECB;
    info.AlgAsymCap = 0;
    info.AlgHashCap = 0;
    info.DevAuthAlgId = token.devAuthAlgId;
    info.TotalSpace = kTotalSpace;
    // 3 applications leave 65536 - 3 * 4096 = 53248 bytes.
    info.FreeSpace = kTotalSpace - static_cast<ULONG>(token.apps.size()) * kSpacePerApplication;
    info.MaxECCBufferSize = 0;
    info.MaxBufferSize = kMaxBufferSize;
}

// The record field by field, as a vendor's header lays it out: ULONGs of
// ulongSize bytes, aligned to their size or not, and extra bytes after
// Reserved.
std::vector<uint8_t> deviceInfoRecord(const Token &token, size_t ulongSize, bool aligned, size_t recordSize)
{
    DEVINFO standard;
    fillDeviceInfo(token, standard);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&standard);
    // Starts with the bytes before AlgSymCap, copied as they lie in the standard struct.
    std::vector<uint8_t> record(offsetof(DEVINFO, AlgSymCap));
    std::memcpy(record.data(), bytes, record.size()); // Version to FirmwareVersion
    const ULONG ulongs[] = {standard.AlgSymCap,        standard.AlgAsymCap,   standard.AlgHashCap,
                            standard.DevAuthAlgId,     standard.TotalSpace,   standard.FreeSpace,
                            standard.MaxECCBufferSize, standard.MaxBufferSize};
    for (const ULONG value : ulongs) {
        // Aligned records round up to the ULONG size: with ulongSize 4, a size of 198 becomes (198
        // + 3) / 4 * 4 = 200.
        if (aligned)
            record.resize((record.size() + ulongSize - 1) / ulongSize * ulongSize);
        // An 8-byte ULONG gets the value widened to 64 bits, so its upper half is zero.
        const uint64_t wide = value;
        const size_t at = record.size();
        record.resize(at + ulongSize);
        if (ulongSize == sizeof value)
            std::memcpy(record.data() + at, &value, sizeof value);
        else
            std::memcpy(record.data() + at, &wide, sizeof wide);
    }
    // Reserved stays zero, as it is in the zeroed standard struct.
    record.resize(record.size() + sizeof standard.Reserved);
    // Cuts or zero-extends to the vendor's record size: 286 drops bytes from the end, 414 adds
    // zero bytes after Reserved.
    record.resize(recordSize);
    return record;
}

// What the quirks of the record make the library write.
void writeDeviceInfo(const Token &token, DEVINFO *info)
{
    std::vector<uint8_t> record;
    // Quirks are tried in this order, so only the first one that is on shapes the record.
    if (quirkIsOn(Quirk::Ulong64)) {
        // 8-byte ULONGs without alignment, so the eight of them take 64 bytes instead of 32.
        record = deviceInfoRecord(token, 8, false, 326);
    } else if (quirkIsOn(Quirk::ExtendedDevInfo414)) {
        record = deviceInfoRecord(token, 4, false, 414);
        const char vendor[] = "skfsim vendor fields";
        // The text goes right where the standard record ends, inside the extra bytes.
        std::memcpy(record.data() + sizeof(DEVINFO), vendor, sizeof vendor);
    } else if (quirkIsOn(Quirk::AlignedDevInfo296)) {
        record = deviceInfoRecord(token, 4, true, 296);
    } else if (quirkIsOn(Quirk::ShortDevInfo286)) {
        record = deviceInfoRecord(token, 4, false, 286);
    } else {
        fillDeviceInfo(token, *info);
        return;
    }
    // Writes record.size() bytes at info: as many as the quirk's layout has, not sizeof(DEVINFO).
    std::memcpy(info, record.data(), record.size());
}

ULONG getDeviceInfo(DEVHANDLE hDev, DEVINFO *info, JournalLine::Fields &out)
{
    if (!info)
        return SAR_INVALIDPARAMERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    writeDeviceInfo(access.token, info);
    // Only the label and the algorithm are journaled.
    out.name("label", access.token.label).code("alg", access.token.devAuthAlgId);
    return SAR_OK;
}

ULONG lockDevice(DEVHANDLE hDev, ULONG timeoutMs)
{
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access, LockPolicy::NoWait); rc != SAR_OK)
        return rc;
    // A connection that already holds the lock gets SAR_OK at once, whatever the timeout.
    if (access.connection->deviceLock)
        return SAR_OK;
    const std::string dir = access.connection->dir;
    const std::string token = access.connection->tokenName;
    // The pointer may dangle once the mutex is released, because another thread can disconnect the
    // handle meanwhile.
    access.connection = nullptr;
    // Releasing the registry while waiting lets other calls of this process run, such as an
    // SKF_UnlockDev on the connection that holds the lock.
    access.lock.unlock();
    std::optional<DeviceLock> lock = DeviceLock::acquire(dir, token, timeoutMs);
    access.lock.lock();
    // Looked up again after relocking. A handle closed during the wait gives SAR_INVALIDHANDLEERR,
    // and the lock just taken is dropped along with lock.
    Connection *connection = Registry::instance().connection(hDev);
    if (!connection)
        return SAR_INVALIDHANDLEERR;
    if (!lock)
        return SAR_TIMEOUTERR;
    // A token that went away during the wait fails after the lock was taken, and lock is released
    // on return.
    if (connection->removed)
        return SAR_DEVICE_REMOVED;
    // If another call on this connection stored a lock meanwhile, that one is kept and this one
    // closes on return.
    if (!connection->deviceLock)
        connection->deviceLock = std::move(lock);
    return SAR_OK;
}

ULONG unlockDevice(DEVHANDLE hDev)
{
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access, LockPolicy::NoWait); rc != SAR_OK)
        return rc;
    // Unlocking a connection that holds no lock fails.
    if (!access.connection->deviceLock)
        return SAR_FAIL;
    // Destroying the DeviceLock closes its descriptor, which releases the flock for other
    // processes.
    access.connection->deviceLock.reset();
    return SAR_OK;
}

ULONG generateRandom(DEVHANDLE hDev, BYTE *random, ULONG length, JournalLine::Fields &out)
{
    if (!random || length == 0 || length > kMaxRandomLength)
        return SAR_INVALIDPARAMERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    Connection &connection = *access.connection;
    // Any earlier challenge is dropped first, so a failed random or one of another length leaves
    // none pending.
    connection.challenge.reset();
    if (!randomBytes(random, length))
        return SAR_GENRANDERR;
    // Only a random of a challenge's size can be answered by DevAuth.
    if (length == 8 || length == 16) {
        // An 8-byte random fills the first half and the rest stays zero, the padding the decrypted
        // response must match.
        Block challenge{};
        std::memcpy(challenge.data(), random, length);
        connection.challenge = challenge;
    }
    out.bytes("data", random, length);
    return SAR_OK;
}

// Checks a device-authentication response against the pending challenge.
// The challenge is used up and the connection loses its device permission
// unless the response is right.
ULONG authenticateDevice(DEVHANDLE hDev, BYTE *response, ULONG length)
{
    if (!response)
        return SAR_INVALIDPARAMERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    Connection &connection = *access.connection;
    // The challenge is taken and cleared before any check, so every attempt, even one of the wrong
    // length, needs a fresh SKF_GenRandom.
    const std::optional<Block> challenge = connection.challenge;
    connection.challenge.reset();
    // Authentication is revoked before checking, so a failed attempt also ends an earlier success.
    connection.authenticated = false;
    if (!challenge)
        return SAR_NOTINITIALIZEERR;
    if (length != kSm4BlockSize)
        return SAR_INDATALENERR;
    // Only SM4-ECB device keys are supported; other algorithms fail after the challenge is already
    // used up.
    if (access.token.devAuthAlgId != SGD_SM4_ECB)
        return SAR_NOTSUPPORTYETERR;
    Block plain{};
    // The response is decrypted with the token's device key and must equal the challenge with its
    // zero padding. For an 8-byte random, plaintext bytes 8 to 15 must be zero.
    if (!sm4Ecb(false, reinterpret_cast<const uint8_t *>(access.token.devAuthKey.data()), response, kSm4BlockSize,
                plain.data()))
        return SAR_FAIL;
    const std::string_view expected(reinterpret_cast<const char *>(challenge->data()), challenge->size());
    const std::string_view got(reinterpret_cast<const char *>(plain.data()), plain.size());
    // Compared in constant time over all 16 bytes.
    if (!equalInConstantTime(expected, got))
        return SAR_FAIL;
    connection.authenticated = true;
    return SAR_OK;
}

ULONG changeDevAuthKey(DEVHANDLE hDev, BYTE *key, ULONG length)
{
    if (!key)
        return SAR_INVALIDPARAMERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    // Only an authenticated connection may change the key; the length is checked after that.
    if (!access.connection->authenticated)
        return SAR_USER_NOT_LOGGED_IN;
    if (length != kDevAuthKeyLength)
        return SAR_INVALIDPARAMERR;
    return changeToken(*access.connection, [&](Token &token, bool &changed) {
        // The new key replaces the old one through changeToken, like the other token changes.
        token.devAuthKey.assign(reinterpret_cast<const char *>(key), length);
        changed = true;
        return SAR_OK;
    });
}

} // namespace
} // namespace skfsim

using namespace skfsim;

ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize)
{
    Call call("SKF_EnumDev");
    // The flag is journaled as 0 or 1.
    call.in().number("present", bPresent != FALSE);
    if (!szNameList)
        call.in().text("buf", "null");
    if (pulSize)
        call.in().number("size", readUlongArgument(pulSize));
    return call.run([&] { return enumDevices(bPresent, szNameList, pulSize, call.out()); });
}

ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev)
{
    Call call("SKF_ConnectDev");
    call.in().name("name", szName);
    return call.run([&] { return connectDevice(szName, phDev, call.out()); });
}

ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev)
{
    Call call("SKF_DisConnectDev");
    call.in().handle("hDev", hDev);
    return call.run([&] { return disconnectDevice(hDev); });
}

ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState)
{
    Call call("SKF_GetDevState");
    call.in().name("name", szDevName);
    return call.run([&] { return getDeviceState(szDevName, pulDevState, call.out()); });
}

ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel)
{
    Call call("SKF_SetLabel");
    call.in().handle("hDev", hDev).name("label", szLabel);
    return call.run([&] { return setLabel(hDev, szLabel); });
}

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo)
{
    Call call("SKF_GetDevInfo");
    call.in().handle("hDev", hDev);
    return call.run([&] { return getDeviceInfo(hDev, pDevInfo, call.out()); });
}

ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut)
{
    Call call("SKF_LockDev");
    call.in().handle("hDev", hDev).number("timeout", ulTimeOut);
    return call.run([&] { return lockDevice(hDev, ulTimeOut); });
}

ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev)
{
    Call call("SKF_UnlockDev");
    call.in().handle("hDev", hDev);
    return call.run([&] { return unlockDevice(hDev); });
}

ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen)
{
    Call call("SKF_GenRandom");
    call.in().handle("hDev", hDev).number("len", ulRandomLen);
    return call.run([&] { return generateRandom(hDev, pbRandom, ulRandomLen, call.out()); });
}

ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE *pbAuthData, ULONG ulLen)
{
    Call call("SKF_DevAuth");
    call.in().handle("hDev", hDev).number("len", ulLen).bytes("data", pbAuthData, ulLen);
    return call.run([&] { return authenticateDevice(hDev, pbAuthData, ulLen); });
}

ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE *pbKeyValue, ULONG ulKeyLen)
{
    Call call("SKF_ChangeDevAuthKey");
    // Only the key length is journaled, never the key bytes.
    call.in().handle("hDev", hDev).number("keylen", ulKeyLen);
    return call.run([&] { return changeDevAuthKey(hDev, pbKeyValue, ulKeyLen); });
}
