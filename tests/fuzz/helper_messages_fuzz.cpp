// Fuzz target: the daemon's reading of what the token library's helper sends,
// on datagrams of any content, without a helper: its Hello, a call's Refused
// datagrams and reply through the daemon's own readers (skf/helper_messages)
// and then each entry point's own reading of its reply (remote_entry_points,
// whose exchange with the helper is replaced here by the input's datagrams).
//
// Input: byte 0 picks what is read: 0 a Hello (the rest is the datagram);
// 1 to 16 a call of that operation, its argument (a size or length) the next
// 2 bytes, then datagrams, each 2 bytes of length and its bytes.
// Properties: nothing is read or written out of bounds (the sanitizers); a
// text of the helper's reaches the journal as printable ASCII without a line
// end, within its cap, and unescaped gives back what the helper sent when it
// was not cut; at most one Refused datagram is taken per call; the refusals
// kept never pass their cap. The caller's buffers are exactly the size it
// offers, so that a list, random bytes or cipher text written past it is
// caught.
#include "fuzz_check.h"
#include "skf/helper_messages.h"
#include "skf/helper_protocol.h"
#include "skf/helper_words.h"
#include "skf/library_helper.h"
#include "skf/remote_entry_points.h"
#include "skf/skf_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

SkfApiTable SkfApi;

namespace {

const uint8_t *input = nullptr;
size_t inputLeft = 0;
unsigned char datagram[wire::kMaxMessage];
wire::Reader reply(datagram, 0);
skf::RefusalsSeen refusalsSeen;

// The next datagram of the input; false when there is none.
bool nextDatagram(size_t *size)
{
    if (inputLeft < 2)
        return false;
    const size_t length = std::min<size_t>(size_t(input[0]) | size_t(input[1]) << 8, inputLeft - 2);
    *size = std::min(length, sizeof datagram);
    memcpy(datagram, input + 2, *size);
    input += 2 + length;
    inputLeft -= 2 + length;
    return true;
}

// What the escaped text holds once its escapes are read back.
std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        FUZZ_REQUIRE(i + 1 < text.size());
        const char kind = text[++i];
        if (kind == 'n')
            out += '\n';
        else if (kind == 'r')
            out += '\r';
        else if (kind == 't')
            out += '\t';
        else if (kind == '\\')
            out += '\\';
        else {
            FUZZ_REQUIRE(kind == 'x' && i + 2 < text.size());
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

void checkWords(const std::string &text)
{
    const std::string escaped = skf::escapedHelperWords(text);
    FUZZ_REQUIRE(escaped.size() <= skf::kMaxHelperWords);
    for (const char c : escaped)
        FUZZ_REQUIRE(c >= 0x20 && c < 0x7f);
    const std::string cut = "...(cut)";
    if (escaped.size() >= cut.size() && escaped.compare(escaped.size() - cut.size(), cut.size(), cut) == 0) {
        const std::string kept = unescaped(escaped.substr(0, escaped.size() - cut.size()));
        FUZZ_REQUIRE(kept.size() < text.size() && text.compare(0, kept.size(), kept) == 0);
    } else {
        FUZZ_REQUIRE(unescaped(escaped) == text);
    }
}

void readHello(const uint8_t *data, size_t size)
{
    const size_t length = std::min(size, sizeof datagram);
    memcpy(datagram, data, length);
    wire::Reader in(datagram, length);
    skf::HelperHello hello;
    std::vector<skf::Refusal> refusals;
    if (!skf::readHello(in, &hello, refusals))
        return;
    FUZZ_REQUIRE(refusals.size() <= helper_protocol::kMaxRefusals);
    for (const std::string *text : {&hello.loadError, &hello.missing, &hello.confinement, &hello.unconfined})
        checkWords(*text);
}

ULONG callOperation(uint32_t op, uint32_t argument)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(uintptr_t(1));
    char name[] = "tok1";
    std::vector<char> list(std::min<uint32_t>(argument, helper_protocol::kMaxList));
    std::vector<BYTE> bytes(std::min<uint32_t>(argument, helper_protocol::kMaxData));
    ULONG size = ULONG(list.size()), retries = 0, most = 0;
    BOOL isDefault = FALSE;
    HANDLE got = nullptr;
    DEVINFO info;
    BYTE key[helper_protocol::kSymmKeySize] = {};
    BLOCKCIPHERPARAM params;
    memset(&params, 0, sizeof params);
    BYTE data[16] = {};
    switch (helper_protocol::Op(op)) {
    case helper_protocol::Op::EnumDev: return SkfApi.SKF_EnumDev(TRUE, list.data(), &size);
    case helper_protocol::Op::ConnectDev: return SkfApi.SKF_ConnectDev(name, &got);
    case helper_protocol::Op::GetDevInfo: return SkfApi.SKF_GetDevInfo(handle, &info);
    case helper_protocol::Op::DisConnectDev: return SkfApi.SKF_DisConnectDev(handle);
    case helper_protocol::Op::EnumApplication: return SkfApi.SKF_EnumApplication(handle, list.data(), &size);
    case helper_protocol::Op::DeleteApplication: return SkfApi.SKF_DeleteApplication(handle, name);
    case helper_protocol::Op::GenRandom: return SkfApi.SKF_GenRandom(handle, bytes.data(), ULONG(bytes.size()));
    case helper_protocol::Op::SetSymmKey: return SkfApi.SKF_SetSymmKey(handle, key, SGD_SM4_ECB, &got);
    case helper_protocol::Op::EncryptInit: return SkfApi.SKF_EncryptInit(handle, params);
    case helper_protocol::Op::Encrypt:
        size = ULONG(bytes.size());
        return SkfApi.SKF_Encrypt(handle, data, sizeof data, bytes.data(), &size);
    case helper_protocol::Op::DevAuth: return SkfApi.SKF_DevAuth(handle, data, sizeof data);
    case helper_protocol::Op::CreateApplication:
        return SkfApi.SKF_CreateApplication(handle, name, name, 3, name, 3, 0, &got);
    case helper_protocol::Op::OpenApplication: return SkfApi.SKF_OpenApplication(handle, name, &got);
    case helper_protocol::Op::VerifyPIN: return SkfApi.SKF_VerifyPIN(handle, 1, name, &retries);
    case helper_protocol::Op::CloseApplication: return SkfApi.SKF_CloseApplication(handle);
    case helper_protocol::Op::CloseHandle: return SkfApi.SKF_CloseHandle(handle);
    case helper_protocol::Op::GetPINInfo: return SkfApi.SKF_GetPINInfo(handle, 1, &most, &retries, &isDefault);
    }
    return SAR_FAIL;
}

} // namespace

// The daemon's end of the channel, its datagrams the input's, read as
// helper_channel.cpp reads them.
namespace skf {

bool exchange(const char *, const wire::Writer &request, wire::Reader **out, ULONG *failure)
{
    *failure = kFailedCall;
    FUZZ_REQUIRE(request.ok());
    bool refused = false;
    size_t size = 0;
    while (nextDatagram(&size)) {
        wire::Reader in(datagram, size);
        std::vector<Refusal> refusals;
        switch (readCallDatagram(in, refused, &refusals)) {
        case CallDatagram::Refused:
            FUZZ_REQUIRE(!refused);
            refused = true;
            for (const Refusal &refusal : refusals)
                if (refusalsSeen.add(refusal) == RefusalsSeen::Added::OverCap)
                    return false;
            FUZZ_REQUIRE(refusalsSeen.size() <= kMaxRefusalsSeen);
            continue;
        case CallDatagram::Answered:
            reply = in;
            *out = &reply;
            return true;
        case CallDatagram::WideUlong:
        case CallDatagram::Malformed: return false;
        }
    }
    return false;
}

ULONG malformedReply(const char *)
{
    return kFailedCall;
}

bool lastCallAnswered()
{
    return false;
}

HANDLE daemonHandle(uint64_t number)
{
    return reinterpret_cast<HANDLE>(uintptr_t(number));
}

bool helperNumber(HANDLE handle, uint64_t *number)
{
    *number = uint64_t(reinterpret_cast<uintptr_t>(handle));
    return true;
}

const std::string &libraryPath()
{
    static const std::string path = "libfuzz.so";
    return path;
}

pid_t helperProcess()
{
    return 1;
}

} // namespace skf

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] == 0) {
        readHello(data + 1, size - 1);
        return 0;
    }
    static const bool tableSet = (skf::useHelperEntryPoints(std::string()), true);
    (void)tableSet;
    const uint32_t op = data[0];
    if (!helper_protocol::entryPointName(op) || size < 3)
        return 0;
    input = data + 3;
    inputLeft = size - 3;
    refusalsSeen = skf::RefusalsSeen();
    callOperation(op, uint32_t(data[1]) | uint32_t(data[2]) << 8);
    return 0;
}
