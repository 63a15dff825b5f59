// The channel between the daemon and lirn-ukey-skf-helper, the process that
// loads the vendor's token library and calls it on the daemon's behalf.
//
// The daemon starts the helper with the library's path as its first argument,
// the token's device nodes it may write as the others (skf/token_nodes.h),
// and its end of a SOCK_SEQPACKET socket pair as descriptor 3, walled in
// before its exec (skf/helper_fence.h). The helper adds walls of its own,
// loads the library, and sends one Hello. Then the daemon sends requests,
// one at a time, and the helper answers each with one reply; each is one
// datagram (wire.h). A request is its operation, then its fields; a reply is
// its outcome, then, for Answered, the entry point's return code and its
// fields. One request per SKF call: the daemon's trace lines and logic stay
// the daemon's, and every call is bounded and named on its own.
//
// Handles never cross the channel: the helper hands out numbers (1, 2, ...,
// never reused while it lives) and keeps the library's handles to itself. A
// number it did not hand out, or one already closed, gets
// SAR_INVALIDHANDLEERR without reaching the library.
//
// What the library writes is measured. A name list buffer and the DEVINFO
// record from Reserved on are filled with kWrittenPattern before the call:
// "written" is the offset after the last byte that no longer holds it (0:
// none), and what still holds it of the bytes that go back is zeroed again
// before the reply, so the daemon sees a zeroed buffer. The DEVINFO buffer
// has 1 KiB. Every ULONG the library writes through a pointer lands in 8
// bytes whose last 4 hold a pattern (ulong_slot.h): a library that
// overwrites them is built for a 64-bit ULONG, and the reply is
// Outcome::WideUlong alone.
//
// Fields, in order ("u32", "u64", "bytes" as in wire.h; sizes are capped as
// below, and the helper's buffers for the library are zeroed and at least as
// large as the standard's records):
//
//   Hello        u32 kHelloVersion, u32 loaded, bytes loadError,
//                u64 libraryHandle, bytes missing (the names the library
//                lacks, ", "-separated, in lookup order), bytes confinement
//                (what holds the helper, as it says: the library's words
//                as much as its own, never written as the daemon's), bytes
//                unconfined (what it could not apply, and why; empty when
//                it applied everything),
//                refusals (what the library was refused while loading)
//
//   request                                      reply (after Answered, u32 rc)
//   EnumDev          u32 present, u32 size       u32 size, u32 written, bytes list (size in)
//   ConnectDev       bytes name                  u64 device
//   GetDevInfo       u64 device                  u32 written, bytes info (sizeof DEVINFO)
//   DisConnectDev    u64 device                  -
//   EnumApplication  u64 device, u32 size        u32 size, u32 written, bytes list (size in)
//   DeleteApplication u64 device, bytes name     -
//   GenRandom        u64 device, u32 length      bytes random (length)
//   SetSymmKey       u64 device, bytes key (16), u32 algorithm    u64 key
//   EncryptInit      u64 key, bytes BLOCKCIPHERPARAM             -
//   Encrypt          u64 key, bytes data, u32 capacity    u32 length, bytes out (capacity)
//   DevAuth          u64 device, bytes data      -
//   CreateApplication u64 device, bytes name, bytes admin PIN, u32 admin
//                    retries, bytes user PIN, u32 user retries, u32 rights
//                                                u64 application
//   OpenApplication  u64 device, bytes name      u64 application
//   VerifyPIN        u64 application, u32 type, bytes PIN    u32 retries
//   CloseApplication u64 application             -
//   CloseHandle      u64 key                     -
//   GetPINInfo       u64 application, u32 type   u32 max retries, u32 retries left, u32 default PIN
//
// Names and PINs travel without their terminating NUL; the helper adds it.
//
// What the helper's system call filter refused (seccomp.cpp) is told once
// per kind and entry point. Those refused while the library loaded end the
// Hello; those refused in a call or between calls go in a datagram of their
// own, Outcome::Refused, just before the reply they came with. Refusals are
// u32 count (at most kMaxRefusals), then count times u32 kind, u32 detail
// (the socket's family for RefusalKind::Socket, the call's number for
// SystemCall, the protocol for Netlink, else 0), u32 where (an Op,
// kWhileLoading or kBetweenCalls).
// A malformed request ends the helper; a malformed reply is a failed call and
// the daemon stops the helper.
#pragma once

#include <stdint.h>

namespace helper_protocol {

// The helper program, installed beside the daemon.
constexpr char kProgramName[] = "lirn-ukey-skf-helper";
// The helper's end of the channel.
constexpr int kChannelFd = 3;

constexpr uint32_t kHelloVersion = 0x534b4603; // "SKF" 3

// How the helper answers a request.
enum class Outcome : uint32_t {
    Answered = 0,  // the library answered: its code and the fields follow
    WideUlong = 1, // the library wrote 8 bytes through a ULONG pointer: nothing follows
    Refused = 2,   // refusals follow; the reply itself is the next datagram
};

// What the system call filter refused.
enum class RefusalKind : uint32_t {
    Socket = 1,       // a socket of a family other than AF_UNIX and AF_NETLINK
    IoUring = 2,      // io_uring_setup, io_uring_enter, io_uring_register
    ForeignAbi = 3,   // a system call of another ABI than the helper's
    SystemCall = 4,   // one not on the allow-list: detail is its number
    Netlink = 5,      // a netlink socket of another protocol than the kernel's uevents: detail
    ChildProcess = 6, // clone without CLONE_THREAD (fork, vfork, posix_spawn)
};
// The kinds are numbered from Socket to this one, without a gap.
constexpr RefusalKind kLastRefusalKind = RefusalKind::ChildProcess;
// A SystemCall's number is below this on every architecture the helper is
// built for (mips n64 numbers its calls from 5000); a Netlink protocol is
// below the kernel's MAX_LINKS.
constexpr uint32_t kSystemCallNumbers = 8192;
constexpr uint32_t kNetlinkProtocols = 32;
// Where the library was when it was refused, besides an Op.
constexpr uint32_t kWhileLoading = 0;
constexpr uint32_t kBetweenCalls = 0xffffffffu;
constexpr uint32_t kMaxRefusals = 64;

// Fills what the library may write, to measure what it wrote.
constexpr unsigned char kWrittenPattern = 0xA5;
// The DEVINFO buffer handed to the library, and where its pattern starts
// (Reserved: no field the daemon reads).
constexpr uint32_t kDevInfoBuffer = 1024;
constexpr uint32_t kDevInfoPatternFrom = 230;

enum class Op : uint32_t {
    EnumDev = 1,
    ConnectDev,
    GetDevInfo,
    DisConnectDev,
    EnumApplication,
    DeleteApplication,
    GenRandom,
    SetSymmKey,
    EncryptInit,
    Encrypt,
    DevAuth,
    CreateApplication,
    OpenApplication,
    VerifyPIN,
    CloseApplication,
    CloseHandle,
    GetPINInfo,
};

// An operation's entry point as the journal names it: "SKF_EnumDev"; null
// for a number that is no operation.
inline const char *entryPointName(uint32_t op)
{
    static const char *const names[] = {
        nullptr,
        "SKF_EnumDev",
        "SKF_ConnectDev",
        "SKF_GetDevInfo",
        "SKF_DisConnectDev",
        "SKF_EnumApplication",
        "SKF_DeleteApplication",
        "SKF_GenRandom",
        "SKF_SetSymmKey",
        "SKF_EncryptInit",
        "SKF_Encrypt",
        "SKF_DevAuth",
        "SKF_CreateApplication",
        "SKF_OpenApplication",
        "SKF_VerifyPIN",
        "SKF_CloseApplication",
        "SKF_CloseHandle",
        "SKF_GetPINInfo",
    };
    static_assert(sizeof names / sizeof names[0] == uint32_t(Op::GetPINInfo) + 1, "a name for every operation");
    return op < sizeof names / sizeof names[0] ? names[op] : nullptr;
}

// Caps on what one field may carry.
constexpr uint32_t kMaxName = 1024;   // an application or device name, a PIN
constexpr uint32_t kMaxList = 4096;   // a name list buffer
constexpr uint32_t kMaxData = 4096;   // random bytes, data to encrypt or send, cipher text
constexpr uint32_t kSymmKeySize = 16; // SKF_SetSymmKey takes no length: a 128-bit key
constexpr uint32_t kMaxText = 2048;   // Hello's texts

} // namespace helper_protocol
