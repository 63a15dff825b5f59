// The daemon's reading of what the helper sends: its Hello, a Refused
// datagram and the outcome that opens each reply, and the refusals the
// daemon has named so far. Everything here is the library's to forge: a
// field out of form, a refusal of no known kind, place or detail, a second
// Refused datagram in one call, or more kinds of refusal than the daemon
// keeps make the datagram malformed. No system call: a fuzz target drives
// it as the daemon does (tests/fuzz/helper_messages_fuzz.cpp).
#pragma once

#include "skf/library_helper.h"
#include "skf/wire.h"

#include <set>
#include <stddef.h>
#include <stdint.h>
#include <tuple>
#include <vector>

namespace skf {

// One thing the helper's filter refused the library (helper_protocol.h).
struct Refusal {
    uint32_t kind = 0;
    uint32_t detail = 0;
    uint32_t where = 0;
    bool operator<(const Refusal &other) const
    {
        return std::tie(kind, detail, where) < std::tie(other.kind, other.detail, other.where);
    }
};

// The refusals of a Hello or a Refused datagram, each checked: a known kind
// and place, a socket's family below AF_MAX, every other detail 0.
bool readRefusals(wire::Reader &in, std::vector<Refusal> &out);

// The Hello, whole; false for one out of form or of another version.
bool readHello(wire::Reader &in, HelperHello *hello, std::vector<Refusal> &refusals);

// One datagram of a call's answer.
enum class CallDatagram {
    Refused,   // refusals, in *refusals; the reply follows
    Answered,  // the reply: the reader stands at the library's return code
    WideUlong, // the library wrote 8 bytes through a ULONG
    Malformed, // out of form, or a second Refused in the call (refusedBefore)
};
CallDatagram readCallDatagram(wire::Reader &in, bool refusedBefore, std::vector<Refusal> *refusals);

// The kinds of refusal the daemon has named, for as long as it runs: at most
// kMaxRefusalsSeen. A refusal of a kind beyond them is a malformed reply.
constexpr size_t kMaxRefusalsSeen = 64;
class RefusalsSeen
{
public:
    enum class Added {
        Known,   // named before
        New,     // to be named
        Filled,  // to be named, the last there is room for: the cap is said
        OverCap, // no room: a malformed reply
    };
    Added add(const Refusal &refusal);
    // Whether every one of them would be named or known, none over the cap.
    bool fits(const std::vector<Refusal> &refusals) const;
    size_t size() const { return seen.size(); }

private:
    std::set<Refusal> seen;
};

} // namespace skf
