// The entry points of SkfApi as the daemon sees them: each has its standard
// prototype and makes its call in the library's helper process. Lengths go
// out as the caller gave them and come back checked against what was asked:
// a reply out of form fails the call and writes nothing past a buffer.
#include "skf/remote_entry_points.h"

#include "skf/called_entry_points.h"
#include "skf/helper_protocol.h"
#include "skf/library_helper.h"
#include "skf/library_layout.h"
#include "skf/skf_api.h"

#include <algorithm>
#include <string.h>

static_assert(sizeof(HANDLE) == 8, "handles carry the helper's number and its generation");

namespace skf {

namespace {

using helper_protocol::Op;

wire::Writer request(Op op)
{
    wire::Writer out;
    out.u32(uint32_t(op));
    return out;
}

// Asks the helper; the reply's return code first. False when the call is
// over (its code in *rc): no helper, a failed exchange, or no code.
bool ask(const char *entry, const wire::Writer &out, wire::Reader **in, ULONG *rc)
{
    if (!exchange(entry, out, in, rc))
        return false;
    uint32_t code = 0;
    if (!(*in)->u32(code)) {
        *rc = malformedReply(entry);
        return false;
    }
    *rc = code;
    return true;
}

// The helper's number for a handle; false for one of a helper gone.
#define HELPER_HANDLE(number, handle) \
    uint64_t number = 0; \
    if (!helperNumber(handle, &number)) \
        return SAR_INVALIDHANDLEERR;

// Copies what the reply gave into the caller's buffer; nothing for a
// length 0, where the caller's pointer may be null.
void copyOut(void *to, const void *from, size_t size)
{
    if (size)
        memcpy(to, from, size);
}

// A name list: the caller's buffer gets exactly the bytes it offered the
// library (at most kMaxList), and the size the library wrote back. The
// list's form goes to the layout the library shows.
ULONG listCall(const char *entry, const wire::Writer &out, LPSTR list, ULONG *size)
{
    const uint32_t asked = std::min<uint32_t>(*size, helper_protocol::kMaxList);
    wire::Reader *in = nullptr;
    ULONG rc = 0;
    if (!ask(entry, out, &in, &rc))
        return rc;
    uint32_t given = 0, written = 0;
    char names[helper_protocol::kMaxList];
    if (!in->u32(given) || !in->u32(written) || !in->exactly(names, asked) || !in->complete())
        return malformedReply(entry);
    copyOut(list, names, asked);
    *size = given;
    if (rc == SAR_OK)
        sawNameList(names, asked, given, written);
    return rc;
}

// A call whose reply is its code alone.
ULONG codeOnly(const char *entry, const wire::Writer &out)
{
    wire::Reader *in = nullptr;
    ULONG rc = 0;
    if (!ask(entry, out, &in, &rc))
        return rc;
    return in->complete() ? rc : malformedReply(entry);
}

// A call that takes one handle and answers its code alone: the closes.
ULONG handleOnly(const char *entry, Op op, HANDLE handle)
{
    HELPER_HANDLE(number, handle)
    wire::Writer out = request(op);
    out.u64(number);
    return codeOnly(entry, out);
}

// A call whose reply gives a new handle on success.
ULONG newHandle(const char *entry, const wire::Writer &out, HANDLE *handle)
{
    wire::Reader *in = nullptr;
    ULONG rc = 0;
    if (!ask(entry, out, &in, &rc))
        return rc;
    uint64_t number = 0;
    if (!in->u64(number) || !in->complete())
        return malformedReply(entry);
    if (rc == SAR_OK)
        *handle = daemonHandle(number);
    return rc;
}

// A name or PIN, without its NUL. One longer than the channel carries fails
// the call before anything is sent.
void text(wire::Writer &out, const char *s)
{
    const size_t length = s ? strnlen(s, helper_protocol::kMaxName + 1) : 0;
    if (length > helper_protocol::kMaxName)
        out.refuse();
    else
        out.bytes(s, length);
}

ULONG remote_SKF_EnumDev(BOOL present, LPSTR list, ULONG *size)
{
    wire::Writer out = request(Op::EnumDev);
    out.u32(uint32_t(present));
    out.u32(*size);
    return listCall("SKF_EnumDev", out, list, size);
}

ULONG remote_SKF_ConnectDev(LPSTR name, DEVHANDLE *device)
{
    wire::Writer out = request(Op::ConnectDev);
    text(out, name);
    return newHandle("SKF_ConnectDev", out, device);
}

ULONG remote_SKF_GetDevInfo(DEVHANDLE device, DEVINFO *info)
{
    HELPER_HANDLE(number, device)
    wire::Writer out = request(Op::GetDevInfo);
    out.u64(number);
    wire::Reader *in = nullptr;
    ULONG rc = 0;
    if (!ask("SKF_GetDevInfo", out, &in, &rc))
        return rc;
    DEVINFO got = {};
    uint32_t written = 0;
    if (!in->u32(written) || !in->exactly(&got, sizeof got) || !in->complete())
        return malformedReply("SKF_GetDevInfo");
    *info = got;
    if (rc == SAR_OK)
        sawDevInfo(written);
    return rc;
}

ULONG remote_SKF_DisConnectDev(DEVHANDLE device)
{
    return handleOnly("SKF_DisConnectDev", Op::DisConnectDev, device);
}

ULONG remote_SKF_EnumApplication(DEVHANDLE device, LPSTR list, ULONG *size)
{
    HELPER_HANDLE(number, device)
    wire::Writer out = request(Op::EnumApplication);
    out.u64(number);
    out.u32(*size);
    return listCall("SKF_EnumApplication", out, list, size);
}

ULONG remote_SKF_DeleteApplication(DEVHANDLE device, LPSTR name)
{
    HELPER_HANDLE(number, device)
    wire::Writer out = request(Op::DeleteApplication);
    out.u64(number);
    text(out, name);
    return codeOnly("SKF_DeleteApplication", out);
}

ULONG remote_SKF_GenRandom(DEVHANDLE device, BYTE *random, ULONG length)
{
    HELPER_HANDLE(number, device)
    if (length > helper_protocol::kMaxData)
        return SAR_INDATALENERR;
    wire::Writer out = request(Op::GenRandom);
    out.u64(number);
    out.u32(length);
    wire::Reader *in = nullptr;
    ULONG rc = 0;
    if (!ask("SKF_GenRandom", out, &in, &rc))
        return rc;
    BYTE got[helper_protocol::kMaxData];
    if (!in->exactly(got, length) || !in->complete())
        return malformedReply("SKF_GenRandom");
    copyOut(random, got, length);
    return rc;
}

ULONG remote_SKF_SetSymmKey(DEVHANDLE device, BYTE *key, ULONG algorithm, HANDLE *keyHandle)
{
    HELPER_HANDLE(number, device)
    wire::Writer out = request(Op::SetSymmKey);
    out.u64(number);
    out.bytes(key, helper_protocol::kSymmKeySize);
    out.u32(algorithm);
    return newHandle("SKF_SetSymmKey", out, keyHandle);
}

ULONG remote_SKF_EncryptInit(HANDLE key, BLOCKCIPHERPARAM params)
{
    HELPER_HANDLE(number, key)
    wire::Writer out = request(Op::EncryptInit);
    out.u64(number);
    out.bytes(&params, sizeof params);
    return codeOnly("SKF_EncryptInit", out);
}

ULONG remote_SKF_Encrypt(HANDLE key, BYTE *data, ULONG dataLength, BYTE *encrypted, ULONG *encryptedLength)
{
    HELPER_HANDLE(number, key)
    if (dataLength > helper_protocol::kMaxData)
        return SAR_INDATALENERR;
    const uint32_t capacity = std::min<uint32_t>(*encryptedLength, helper_protocol::kMaxData);
    wire::Writer out = request(Op::Encrypt);
    out.u64(number);
    out.bytes(data, dataLength);
    out.u32(capacity);
    wire::Reader *in = nullptr;
    ULONG rc = 0;
    if (!ask("SKF_Encrypt", out, &in, &rc))
        return rc;
    uint32_t produced = 0;
    BYTE got[helper_protocol::kMaxData];
    if (!in->u32(produced) || !in->exactly(got, capacity) || !in->complete())
        return malformedReply("SKF_Encrypt");
    copyOut(encrypted, got, capacity);
    wire::Writer::wipe(got, capacity);
    *encryptedLength = produced;
    return rc;
}

ULONG remote_SKF_DevAuth(DEVHANDLE device, BYTE *data, ULONG length)
{
    HELPER_HANDLE(number, device)
    if (length > helper_protocol::kMaxData)
        return SAR_INDATALENERR;
    wire::Writer out = request(Op::DevAuth);
    out.u64(number);
    out.bytes(data, length);
    return codeOnly("SKF_DevAuth", out);
}

ULONG remote_SKF_CreateApplication(DEVHANDLE device, LPSTR name, LPSTR adminPin, DWORD adminRetries, LPSTR userPin,
                                   DWORD userRetries, DWORD rights, HAPPLICATION *application)
{
    HELPER_HANDLE(number, device)
    wire::Writer out = request(Op::CreateApplication);
    out.u64(number);
    text(out, name);
    text(out, adminPin);
    out.u32(adminRetries);
    text(out, userPin);
    out.u32(userRetries);
    out.u32(rights);
    return newHandle("SKF_CreateApplication", out, application);
}

ULONG remote_SKF_OpenApplication(DEVHANDLE device, LPSTR name, HAPPLICATION *application)
{
    HELPER_HANDLE(number, device)
    wire::Writer out = request(Op::OpenApplication);
    out.u64(number);
    text(out, name);
    return newHandle("SKF_OpenApplication", out, application);
}

ULONG remote_SKF_VerifyPIN(HAPPLICATION application, ULONG type, LPSTR pin, ULONG *retries)
{
    HELPER_HANDLE(number, application)
    wire::Writer out = request(Op::VerifyPIN);
    out.u64(number);
    out.u32(type);
    text(out, pin);
    wire::Reader *in = nullptr;
    ULONG rc = 0;
    if (!ask("SKF_VerifyPIN", out, &in, &rc))
        return rc;
    uint32_t left = 0;
    if (!in->u32(left) || !in->complete())
        return malformedReply("SKF_VerifyPIN");
    *retries = left;
    return rc;
}

ULONG remote_SKF_CloseApplication(HAPPLICATION application)
{
    return handleOnly("SKF_CloseApplication", Op::CloseApplication, application);
}

ULONG remote_SKF_CloseHandle(HANDLE handle)
{
    return handleOnly("SKF_CloseHandle", Op::CloseHandle, handle);
}

// Read by ukeyctl (doctor's test-load and check-library), never by the
// daemon: forwarded whenever the library has it.
ULONG remote_SKF_GetPINInfo(HAPPLICATION application, ULONG type, ULONG *maxRetries, ULONG *retriesLeft,
                            BOOL *defaultPin)
{
    HELPER_HANDLE(number, application)
    wire::Writer out = request(Op::GetPINInfo);
    out.u64(number);
    out.u32(type);
    wire::Reader *in = nullptr;
    ULONG rc = 0;
    if (!ask("SKF_GetPINInfo", out, &in, &rc))
        return rc;
    uint32_t most = 0, left = 0, isDefault = 0;
    if (!in->u32(most) || !in->u32(left) || !in->u32(isDefault) || !in->complete())
        return malformedReply("SKF_GetPINInfo");
    *maxRetries = most;
    *retriesLeft = left;
    *defaultPin = BOOL(isDefault);
    return rc;
}

// The entry points the daemon never calls keep their place in the table
// (the library has them) but are not forwarded.
template <typename Fn>
struct NotForwarded;

template <typename... Args>
struct NotForwarded<ULONG (*)(Args...)> {
    static ULONG call(Args...) { return SAR_NOTSUPPORTYETERR; }
};

bool lacks(const std::string &missing, const char *name)
{
    const size_t length = strlen(name);
    for (size_t at = missing.find(name); at != std::string::npos; at = missing.find(name, at + 1)) {
        const bool starts = at == 0 || missing[at - 1] == ' ';
        const bool ends = at + length == missing.size() || missing[at + length] == ',';
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

void useHelperEntryPoints(const std::string &missing)
{
    SkfApi = SkfApiTable();
#define SKF_NOT_FORWARDED(name) \
    if (!lacks(missing, #name)) \
        SkfApi.name = NotForwarded<decltype(SkfApi.name)>::call;
    SKF_ENTRY_POINTS(SKF_NOT_FORWARDED)
#undef SKF_NOT_FORWARDED
#define SKF_FORWARDED(name) \
    if (!lacks(missing, #name)) \
        SkfApi.name = remote_##name;
    SKF_CALLED_ENTRY_POINTS(SKF_FORWARDED)
    SKF_FORWARDED(SKF_GetPINInfo)
#undef SKF_FORWARDED
}

} // namespace skf
