// The helper's request loop: each request decoded and bounded, the library's entry point called, what it wrote
// measured, and one reply sent.
#include "serve.h"

#include "handle_table.h"
#include "refusals.h"
#include "skf/helper_protocol.h"
#include "skf/ulong_slot.h"
#include "skf/wire.h"

#include <algorithm>
#include <array>
#include <errno.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace skfhelper {
namespace {

using helper_protocol::Op;
using helper_protocol::Outcome;
using helper_protocol::kMaxData;
using helper_protocol::kMaxList;
using helper_protocol::kMaxName;
using helper_protocol::kSymmKeySize;
using skf::UlongSlot;

// A name or PIN as the library takes it: the bytes of the request and a NUL.
struct Text {
    char value[kMaxName + 1] = {};
    ~Text() { wire::Writer::wipe(value, sizeof value); }
    bool read(wire::Reader &in)
    {
        size_t length = 0;
        return in.bytes(value, kMaxName, &length);
    }
};

// Fills buffer[from, size) with the pattern before a call.
void fillWithPattern(unsigned char *buffer, size_t from, size_t size)
{
    memset(buffer + from, helper_protocol::kWrittenPattern, size - from);
}

// A run of the pattern, to compare a buffer's tail with.
constexpr std::array<unsigned char, 256> patternRun()
{
    std::array<unsigned char, 256> run{};
    for (unsigned char &byte : run)
        byte = helper_protocol::kWrittenPattern;
    return run;
}
constexpr std::array<unsigned char, 256> kPatternRun = patternRun();

// Moves end back over whole steps of [from, end) that still hold the pattern.
inline void skipPattern(const unsigned char *buffer, size_t from, size_t &end, size_t step)
{
    while (end - from >= step && memcmp(buffer + end - step, kPatternRun.data(), step) == 0)
        end -= step;
}

// After the call: the offset after the last byte that no longer holds the
// pattern (from at least); what still holds it of the first `sent` bytes,
// which go back to the daemon, is zeroed again (the rest never leaves the
// helper). A library writes a few bytes of a 4 KiB list: the tail is passed
// over a run, then 8 bytes, at a time, and only the last few bytes one by one.
uint32_t measureWritten(unsigned char *buffer, size_t from, size_t size, size_t sent)
{
    size_t end = size;
    skipPattern(buffer, from, end, kPatternRun.size());
    skipPattern(buffer, from, end, 8);
    skipPattern(buffer, from, end, 1);
    if (end < sent)
        memset(buffer + end, 0, sent - end);
    return uint32_t(end);
}

// Bytes handed to the library: data to encrypt or to authenticate with.
struct Data {
    unsigned char value[kMaxData] = {};
    size_t size = 0;
    ~Data() { wire::Writer::wipe(value, sizeof value); }
    bool read(wire::Reader &in) { return in.bytes(value, sizeof value, &size); }
};

class Requests
{
public:
    explicit Requests(const SkfApiTable &api) : api(api) {}

    // False when the request is malformed: nothing is to be answered.
    bool answer(Op op, wire::Reader &in, wire::Writer &out)
    {
        switch (op) {
        case Op::EnumDev: return enumDev(in, out);
        case Op::ConnectDev: return connectDev(in, out);
        case Op::GetDevInfo: return getDevInfo(in, out);
        case Op::DisConnectDev: return disConnectDev(in, out);
        case Op::EnumApplication: return enumApplication(in, out);
        case Op::DeleteApplication: return deleteApplication(in, out);
        case Op::GenRandom: return genRandom(in, out);
        case Op::SetSymmKey: return setSymmKey(in, out);
        case Op::EncryptInit: return encryptInit(in, out);
        case Op::Encrypt: return encrypt(in, out);
        case Op::DevAuth: return devAuth(in, out);
        case Op::CreateApplication: return createApplication(in, out);
        case Op::OpenApplication: return openApplication(in, out);
        case Op::VerifyPIN: return verifyPIN(in, out);
        case Op::CloseApplication: return closeApplication(in, out);
        case Op::CloseHandle: return closeHandle(in, out);
        case Op::GetPINInfo: return getPINInfo(in, out);
        }
        return false;
    }

    // A library that wrote past a 32-bit ULONG: nothing it wrote can be trusted.
    bool builtForWideUlong() const { return wideUlong; }

private:
    // SAR_OK when the library has the entry point: a call may go ahead.
    template <typename Entry>
    static ULONG ready(Entry entry)
    {
        return entry ? SAR_OK : SAR_NOTINITIALIZEERR;
    }
    // The same, and id names a live handle (found into handle).
    template <typename Entry>
    ULONG ready(Entry entry, uint64_t id, HANDLE &handle) const
    {
        if (!entry)
            return SAR_NOTINITIALIZEERR;
        return handles.find(id, handle) ? SAR_OK : SAR_INVALIDHANDLEERR;
    }
    // A new number for the handle the library gave, when the call succeeded.
    uint64_t numberFor(ULONG rc, HANDLE handle) { return rc == SAR_OK ? handles.add(handle) : 0; }

    // After a call that wrote a ULONG through a pointer.
    void check(const UlongSlot &slot) { wideUlong = wideUlong || slot.overwrittenPast32Bits(); }

    // A name list: the buffer holds the size asked (capped), and all of it
    // goes back with the size the library wrote and how far it wrote.
    template <typename Call>
    void nameList(ULONG rc, uint32_t size, wire::Writer &out, Call call)
    {
        unsigned char list[kMaxList];
        fillWithPattern(list, 0, sizeof list);
        UlongSlot length(std::min(size, kMaxList));
        const uint32_t sent = length.value();
        if (rc == SAR_OK)
            rc = call(reinterpret_cast<char *>(list), length.pointer());
        check(length);
        const uint32_t written = measureWritten(list, 0, sizeof list, sent);
        out.u32(rc);
        out.u32(length.value());
        out.u32(written);
        out.bytes(list, sent);
    }

    bool enumDev(wire::Reader &in, wire::Writer &out)
    {
        uint32_t present = 0, size = 0;
        if (!in.u32(present) || !in.u32(size) || !in.complete())
            return false;
        nameList(ready(api.SKF_EnumDev), size, out,
                 [&](char *list, ULONG *length) { return api.SKF_EnumDev(BOOL(present), list, length); });
        return true;
    }

    bool connectDev(wire::Reader &in, wire::Writer &out)
    {
        Text name;
        if (!name.read(in) || !in.complete())
            return false;
        HANDLE device = nullptr;
        ULONG rc = ready(api.SKF_ConnectDev);
        if (rc == SAR_OK)
            rc = api.SKF_ConnectDev(name.value, &device);
        out.u32(rc);
        out.u64(numberFor(rc, device));
        return true;
    }

    bool getDevInfo(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        if (!in.u64(id) || !in.complete())
            return false;
        // Larger than the record: a library that writes past it writes here.
        alignas(16) unsigned char info[helper_protocol::kDevInfoBuffer] = {};
        fillWithPattern(info, helper_protocol::kDevInfoPatternFrom, sizeof info);
        HANDLE device = nullptr;
        ULONG rc = ready(api.SKF_GetDevInfo, id, device);
        if (rc == SAR_OK)
            rc = api.SKF_GetDevInfo(device, reinterpret_cast<DEVINFO *>(info));
        const uint32_t written =
            measureWritten(info, helper_protocol::kDevInfoPatternFrom, sizeof info, sizeof(DEVINFO));
        out.u32(rc);
        out.u32(written);
        out.bytes(info, sizeof(DEVINFO));
        return true;
    }

    // A call that releases the handle numbered id: the number is gone
    // whatever the library answers.
    template <typename Entry>
    bool release(Entry entry, wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        if (!in.u64(id) || !in.complete())
            return false;
        HANDLE handle = nullptr;
        ULONG rc = ready(entry, id, handle);
        if (rc == SAR_OK)
            rc = entry(handle);
        handles.erase(id);
        out.u32(rc);
        return true;
    }
    bool disConnectDev(wire::Reader &in, wire::Writer &out) { return release(api.SKF_DisConnectDev, in, out); }
    bool closeApplication(wire::Reader &in, wire::Writer &out) { return release(api.SKF_CloseApplication, in, out); }
    bool closeHandle(wire::Reader &in, wire::Writer &out) { return release(api.SKF_CloseHandle, in, out); }

    bool enumApplication(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        uint32_t size = 0;
        if (!in.u64(id) || !in.u32(size) || !in.complete())
            return false;
        HANDLE device = nullptr;
        nameList(ready(api.SKF_EnumApplication, id, device), size, out,
                 [&](char *list, ULONG *length) { return api.SKF_EnumApplication(device, list, length); });
        return true;
    }

    bool deleteApplication(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        Text name;
        if (!in.u64(id) || !name.read(in) || !in.complete())
            return false;
        HANDLE device = nullptr;
        ULONG rc = ready(api.SKF_DeleteApplication, id, device);
        if (rc == SAR_OK)
            rc = api.SKF_DeleteApplication(device, name.value);
        out.u32(rc);
        return true;
    }

    bool genRandom(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        uint32_t length = 0;
        if (!in.u64(id) || !in.u32(length) || !in.complete())
            return false;
        length = std::min(length, kMaxData);
        Data random;
        HANDLE device = nullptr;
        ULONG rc = ready(api.SKF_GenRandom, id, device);
        if (rc == SAR_OK)
            rc = api.SKF_GenRandom(device, random.value, length);
        out.u32(rc);
        out.bytes(random.value, length);
        return true;
    }

    bool setSymmKey(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        uint32_t algorithm = 0;
        // Twice the key: a library that reads a longer key reads zeros.
        struct Key {
            unsigned char value[2 * kSymmKeySize] = {};
            ~Key() { wire::Writer::wipe(value, sizeof value); }
        } key;
        if (!in.u64(id) || !in.exactly(key.value, kSymmKeySize) || !in.u32(algorithm) || !in.complete())
            return false;
        HANDLE device = nullptr, handle = nullptr;
        ULONG rc = ready(api.SKF_SetSymmKey, id, device);
        if (rc == SAR_OK)
            rc = api.SKF_SetSymmKey(device, key.value, algorithm, &handle);
        out.u32(rc);
        out.u64(numberFor(rc, handle));
        return true;
    }

    bool encryptInit(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        BLOCKCIPHERPARAM param;
        memset(&param, 0, sizeof param);
        if (!in.u64(id) || !in.exactly(&param, sizeof param) || !in.complete())
            return false;
        HANDLE key = nullptr;
        ULONG rc = ready(api.SKF_EncryptInit, id, key);
        if (rc == SAR_OK)
            rc = api.SKF_EncryptInit(key, param);
        out.u32(rc);
        return true;
    }

    bool encrypt(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        Data data;
        uint32_t capacity = 0;
        if (!in.u64(id) || !data.read(in) || !in.u32(capacity) || !in.complete())
            return false;
        Data cipher;
        const uint32_t sent = std::min(capacity, kMaxData);
        UlongSlot length(sent);
        HANDLE key = nullptr;
        ULONG rc = ready(api.SKF_Encrypt, id, key);
        if (rc == SAR_OK)
            rc = api.SKF_Encrypt(key, data.value, ULONG(data.size), cipher.value, length.pointer());
        check(length);
        out.u32(rc);
        out.u32(length.value());
        out.bytes(cipher.value, sent);
        return true;
    }

    bool devAuth(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        Data data;
        if (!in.u64(id) || !data.read(in) || !in.complete())
            return false;
        HANDLE device = nullptr;
        ULONG rc = ready(api.SKF_DevAuth, id, device);
        if (rc == SAR_OK)
            rc = api.SKF_DevAuth(device, data.value, ULONG(data.size));
        out.u32(rc);
        return true;
    }

    bool createApplication(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        Text name, adminPin, userPin;
        uint32_t adminRetries = 0, userRetries = 0, rights = 0;
        if (!in.u64(id) || !name.read(in) || !adminPin.read(in) || !in.u32(adminRetries) || !userPin.read(in)
            || !in.u32(userRetries) || !in.u32(rights) || !in.complete())
            return false;
        HANDLE device = nullptr, application = nullptr;
        ULONG rc = ready(api.SKF_CreateApplication, id, device);
        if (rc == SAR_OK)
            rc = api.SKF_CreateApplication(device, name.value, adminPin.value, adminRetries, userPin.value, userRetries,
                                           rights, &application);
        out.u32(rc);
        out.u64(numberFor(rc, application));
        return true;
    }

    bool openApplication(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        Text name;
        if (!in.u64(id) || !name.read(in) || !in.complete())
            return false;
        HANDLE device = nullptr, application = nullptr;
        ULONG rc = ready(api.SKF_OpenApplication, id, device);
        if (rc == SAR_OK)
            rc = api.SKF_OpenApplication(device, name.value, &application);
        out.u32(rc);
        out.u64(numberFor(rc, application));
        return true;
    }

    bool verifyPIN(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        uint32_t type = 0;
        Text pin;
        if (!in.u64(id) || !in.u32(type) || !pin.read(in) || !in.complete())
            return false;
        HANDLE application = nullptr;
        UlongSlot retries(0);
        ULONG rc = ready(api.SKF_VerifyPIN, id, application);
        if (rc == SAR_OK)
            rc = api.SKF_VerifyPIN(application, type, pin.value, retries.pointer());
        check(retries);
        out.u32(rc);
        out.u32(retries.value());
        return true;
    }

    // The tries of a PIN, read without spending one. The default-PIN flag is
    // a BOOL, 4 bytes as a ULONG is: it gets a slot of its own too.
    bool getPINInfo(wire::Reader &in, wire::Writer &out)
    {
        uint64_t id = 0;
        uint32_t type = 0;
        if (!in.u64(id) || !in.u32(type) || !in.complete())
            return false;
        HANDLE application = nullptr;
        UlongSlot maxRetries(0), retriesLeft(0), defaultPin(0);
        ULONG rc = ready(api.SKF_GetPINInfo, id, application);
        if (rc == SAR_OK)
            rc = api.SKF_GetPINInfo(application, type, maxRetries.pointer(), retriesLeft.pointer(),
                                    reinterpret_cast<BOOL *>(defaultPin.pointer()));
        check(maxRetries);
        check(retriesLeft);
        check(defaultPin);
        out.u32(rc);
        out.u32(maxRetries.value());
        out.u32(retriesLeft.value());
        out.u32(defaultPin.value());
        return true;
    }

    const SkfApiTable &api;
    HandleTable handles;
    bool wideUlong = false;
};

static_assert(offsetof(DEVINFO, Reserved) == helper_protocol::kDevInfoPatternFrom, "the pattern starts at Reserved");

const char *const kOpNames[] = {
    "",
    "EnumDev",
    "ConnectDev",
    "GetDevInfo",
    "DisConnectDev",
    "EnumApplication",
    "DeleteApplication",
    "GenRandom",
    "SetSymmKey",
    "EncryptInit",
    "Encrypt",
    "DevAuth",
    "CreateApplication",
    "OpenApplication",
    "VerifyPIN",
    "CloseApplication",
    "CloseHandle",
    "GetPINInfo",
};
constexpr uint32_t kOpCount = sizeof kOpNames / sizeof kOpNames[0];
static_assert(kOpCount == uint32_t(Op::GetPINInfo) + 1, "a name for every operation");

// Names a malformed request on standard error; the helper then ends.
__attribute__((format(printf, 1, 2))) int malformed(const char *format, ...)
{
    fprintf(stderr, "%s: malformed request: ", helper_protocol::kProgramName);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
    return 2;
}

// The library wrote 8 bytes through a ULONG pointer: the daemon is told so,
// and the helper ends without calling it again.
int refuseWideUlong(int channel, const char *op)
{
    fprintf(stderr, "%s: the library wrote past a 32-bit ULONG in SKF_%s\n", helper_protocol::kProgramName, op);
    wire::Writer refusal;
    refusal.u32(uint32_t(Outcome::WideUlong));
    send(channel, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    return 3;
}

} // namespace

int serve(int channel, const Library &library)
{
    Requests requests(library.api);
    unsigned char request[wire::kMaxMessage];
    for (;;) {
        const ssize_t size = recv(channel, request, sizeof request, MSG_TRUNC);
        if (size == 0)
            return 0;
        if (size < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "%s: cannot receive a request: %s\n", helper_protocol::kProgramName, strerror(errno));
            return 1;
        }
        if (size_t(size) > sizeof request)
            return malformed("%zd bytes, more than a message holds", size);
        wire::Reader in(request, size_t(size));
        uint32_t op = 0;
        if (!in.u32(op))
            return malformed("%zd bytes, no operation", size);
        if (op == 0 || op >= kOpCount)
            return malformed("unknown operation %u", op);
        wire::Writer reply;
        reply.u32(uint32_t(Outcome::Answered));
        enterPlace(op);
        const bool answered = requests.answer(Op(op), in, reply);
        enterPlace(helper_protocol::kBetweenCalls);
        wire::Writer::wipe(request, size_t(size));
        if (!answered)
            return malformed("%s in %zd bytes", kOpNames[op], size);
        if (requests.builtForWideUlong())
            return refuseWideUlong(channel, kOpNames[op]);
        if (!reply.ok()) {
            fprintf(stderr, "%s: the reply to %s does not fit a message\n", helper_protocol::kProgramName,
                    kOpNames[op]);
            return 1;
        }
        if (!sendNewRefusals(channel)
            || send(channel, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size())) {
            fprintf(stderr, "%s: cannot send a reply: %s\n", helper_protocol::kProgramName, strerror(errno));
            return 1;
        }
    }
}

} // namespace skfhelper
