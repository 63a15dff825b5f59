// Session keys: SetSymmKey, one-shot SM4-ECB encryption and decryption, CloseHandle.
#include "access.h"
#include "call.h"
#include "crypto.h"
#include "quirks.h"

#include <cstring>
#include <vector>

namespace skfsim {
namespace {

using Operation = SessionKey::Operation;

// The device is checked before the algorithm, so a bad handle wins over an unsupported algorithm.
ULONG setSymmetricKey(DEVHANDLE hDev, BYTE *keyBytes, ULONG algorithm, HANDLE *phKey, JournalLine::Fields &out)
{
    if (!keyBytes || !phKey)
        return SAR_INVALIDPARAMERR;
    DeviceAccess access;
    if (ULONG rc = accessDevice(hDev, access); rc != SAR_OK)
        return rc;
    if (algorithm != SGD_SM4_ECB)
        return SAR_NOTSUPPORTYETERR;
    Registry &registry = Registry::instance();
    // A connection holds at most kMaxKeysPerConnection (16) keys, so the 17th gives SAR_MEMORYERR
    // until one is closed.
    if (registry.keyCount(access.device) >= kMaxKeysPerConnection)
        return SAR_MEMORYERR;
    SessionKey key;
    key.device = access.device;
    // Always copies key.key.size() (16) bytes from keyBytes, since the call takes no length.
    std::memcpy(key.key.data(), keyBytes, key.key.size());
    *phKey = toHandle(registry.add(key));
    out.handle("hKey", *phKey);
    return SAR_OK;
}

ULONG startOperation(HANDLE hKey, const BLOCKCIPHERPARAM &param, Operation operation)
{
    // Only no padding or PKCS#5 is accepted. The IV length is bounded but the IV is not stored.
    if (param.PaddingType != PADDING_NONE && param.PaddingType != PADDING_PKCS5)
        return SAR_INVALIDPARAMERR;
    if (param.IVLen > MAX_IV_LEN)
        return SAR_INVALIDPARAMERR;
    KeyAccess access;
    if (ULONG rc = accessKey(hKey, access); rc != SAR_OK)
        return rc;
    // Starting replaces any operation still pending on this key, of either kind.
    access.key->operation = operation;
    access.key->padding = param.PaddingType;
    return SAR_OK;
}

// Hands the result to the caller: a NULL buffer asks for the size, a small
// one gets SAR_BUFFER_TOO_SMALL; both leave the operation going. Otherwise
// the operation ends.
ULONG deliver(SessionKey &key, const std::vector<uint8_t> &result, BYTE *output, ULONG *outputLen,
              JournalLine::Fields &out)
{
    // Read before it is overwritten, since it is the capacity the caller gave.
    const ULONG given = readUlongArgument(outputLen);
    writeUlongArgument(outputLen, static_cast<ULONG>(result.size()));
    out.number("outlen", result.size());
    // Size query: 20 plaintext bytes with PKCS#5 report 32 and keep the operation, so the same
    // call can follow with a buffer.
    if (!output)
        return SAR_OK;
    if (given < result.size())
        return SAR_BUFFER_TOO_SMALL;
    std::memcpy(output, result.data(), result.size());
    // Only a delivered result ends the operation, so another Encrypt or Decrypt then needs a new
    // Init.
    key.operation = Operation::None;
    return SAR_OK;
}

bool hasPadding(const SessionKey &key)
{
    return key.padding == PADDING_PKCS5;
}

ULONG encrypt(HANDLE hKey, BYTE *data, ULONG length, BYTE *output, ULONG *outputLen, JournalLine::Fields &out)
{
    if (!outputLen || (!data && length != 0))
        return SAR_INVALIDPARAMERR;
    KeyAccess access;
    if (ULONG rc = accessKey(hKey, access); rc != SAR_OK)
        return rc;
    SessionKey &key = *access.key;
    if (key.operation != Operation::Encrypt)
        return SAR_NOTINITIALIZEERR;
    // Without padding the input must be whole blocks: 32 bytes pass, 20 give SAR_INDATALENERR.
    if (!hasPadding(key) && length % kSm4BlockSize != 0)
        return SAR_INDATALENERR;
    std::vector<uint8_t> block(data, data + length);
    if (hasPadding(key)) {
        // Always adds 1 to 16 bytes. 20 bytes get 12 bytes of value 12, for 32 in all. 16 bytes
        // get a full block of 16s, and 0 bytes become one block of 16s.
        const size_t pad = kSm4BlockSize - length % kSm4BlockSize;
        block.insert(block.end(), pad, static_cast<uint8_t>(pad));
    }
    // Encrypted in place.
    if (!sm4Ecb(true, key.key.data(), block.data(), block.size(), block.data()))
        return SAR_FAIL;
    const ULONG rc = deliver(key, block, output, outputLen, out);
    // Ciphertext is journaled only when it was copied out to the caller.
    if (rc == SAR_OK && output)
        out.bytes("data", output, block.size());
    return rc;
}

// Removes PKCS#5 padding; false when the padding is not valid.
bool stripPadding(std::vector<uint8_t> &plain)
{
    if (plain.empty())
        return false;
    const uint8_t pad = plain.back();
    // The last byte gives the pad length. A value of 0, one above the block size, or one longer
    // than the data is invalid.
    if (pad == 0 || pad > kSm4BlockSize || pad > plain.size())
        return false;
    // Every pad byte must equal that length; a plaintext ending 03 03 03 loses those 3 bytes.
    for (size_t i = plain.size() - pad; i < plain.size(); ++i) {
        if (plain[i] != pad)
            return false;
    }
    plain.resize(plain.size() - pad);
    return true;
}

ULONG decrypt(HANDLE hKey, BYTE *data, ULONG length, BYTE *output, ULONG *outputLen, JournalLine::Fields &out)
{
    if (!outputLen || (!data && length != 0))
        return SAR_INVALIDPARAMERR;
    KeyAccess access;
    if (ULONG rc = accessKey(hKey, access); rc != SAR_OK)
        return rc;
    SessionKey &key = *access.key;
    if (key.operation != Operation::Decrypt)
        return SAR_NOTINITIALIZEERR;
    // Padded ciphertext must hold at least one block, since encryption with padding always adds at
    // least one byte.
    if (length % kSm4BlockSize != 0 || (hasPadding(key) && length == 0))
        return SAR_INDATALENERR;
    std::vector<uint8_t> plain(data, data + length);
    if (!sm4Ecb(false, key.key.data(), plain.data(), plain.size(), plain.data()))
        return SAR_FAIL;
    // A padding error ends the operation, unlike a buffer that is too small.
    if (hasPadding(key) && !stripPadding(plain)) {
        key.operation = Operation::None;
        return SAR_DECRYPTPADERR;
    }
    return deliver(key, plain, output, outputLen, out);
}

ULONG closeKey(HANDLE hKey)
{
    KeyAccess access;
    const ULONG rc = accessKey(hKey, access, LockPolicy::NoWait);
    // Only a bad handle keeps the key. Other access errors, such as a removed token, still release
    // it and are returned.
    if (rc == SAR_INVALIDHANDLEERR)
        return rc;
    // The key is released even when its token has gone.
    Registry::instance().removeKey(hKey);
    return rc;
}

} // namespace
} // namespace skfsim

using namespace skfsim;

ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey)
{
    Call call("SKF_SetSymmKey");
    call.in().handle("hDev", hDev).code("alg", ulAlgID).number("keylen", kSm4KeySize);
    return call.run([&] { return setSymmetricKey(hDev, pbKey, ulAlgID, phKey, call.out()); });
}

ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam)
{
    Call call("SKF_EncryptInit");
    call.in()
        .handle("hKey", hKey)
        .number("ivlen", EncryptParam.IVLen)
        .number("padding", EncryptParam.PaddingType)
        .number("feedbits", EncryptParam.FeedBitLen);
    return call.run([&] { return startOperation(hKey, EncryptParam, Operation::Encrypt); });
}

ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData, ULONG *pulEncryptedLen)
{
    Call call("SKF_Encrypt");
    call.in().handle("hKey", hKey).number("len", ulDataLen).bytes("data", pbData, ulDataLen);
    if (!pbEncryptedData)
        call.in().text("buf", "null");
    if (pulEncryptedLen)
        call.in().number("outlen", readUlongArgument(pulEncryptedLen));
    return call.run([&] { return encrypt(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen, call.out()); });
}

ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam)
{
    Call call("SKF_DecryptInit");
    call.in()
        .handle("hKey", hKey)
        .number("ivlen", DecryptParam.IVLen)
        .number("padding", DecryptParam.PaddingType)
        .number("feedbits", DecryptParam.FeedBitLen);
    return call.run([&] { return startOperation(hKey, DecryptParam, Operation::Decrypt); });
}

ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen, BYTE *pbData, ULONG *pulDataLen)
{
    Call call("SKF_Decrypt");
    call.in().handle("hKey", hKey).number("len", ulEncryptedLen).bytes("data", pbEncryptedData, ulEncryptedLen);
    if (!pbData)
        call.in().text("buf", "null");
    if (pulDataLen)
        call.in().number("outlen", readUlongArgument(pulDataLen));
    return call.run([&] { return decrypt(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen, call.out()); });
}

ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle)
{
    Call call("SKF_CloseHandle");
    call.in().handle("hKey", hHandle);
    return call.run([&] { return closeKey(hHandle); });
}
