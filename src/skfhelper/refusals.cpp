// The refusals the system call filter recorded, kept lock-free for the signal handler and sent to the daemon once each.
#include "refusals.h"

#include <atomic>
#include <sys/socket.h>

namespace skfhelper {
namespace {

using helper_protocol::RefusalKind;
using helper_protocol::kMaxRefusals;

struct Refusal {
    std::atomic<bool> ready{false}; // set once the fields below are written
    uint32_t kind = 0;
    uint32_t detail = 0;
    uint32_t where = 0;
};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the record is written from a signal handler");

Refusal refusals[kMaxRefusals];
std::atomic<uint32_t> claimed{0}; // slots taken, maybe not yet ready
std::atomic<uint32_t> place{helper_protocol::kWhileLoading};
uint32_t appended = 0; // the helper's own thread only

} // namespace

void enterPlace(uint32_t where)
{
    place.store(where, std::memory_order_relaxed);
}

void recordRefusal(RefusalKind kind, uint32_t detail)
{
    const uint32_t where = place.load(std::memory_order_relaxed);
    const uint32_t taken = claimed.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < taken && i < kMaxRefusals; ++i) {
        const Refusal &r = refusals[i];
        // A slot still being written by another thread may hold the same:
        // the daemon writes each once all the same.
        if (r.ready.load(std::memory_order_acquire) && r.kind == uint32_t(kind) && r.detail == detail
            && r.where == where)
            return;
    }
    const uint32_t slot = claimed.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= kMaxRefusals)
        return; // full: the kinds and places are far fewer
    refusals[slot].kind = uint32_t(kind);
    refusals[slot].detail = detail;
    refusals[slot].where = where;
    refusals[slot].ready.store(true, std::memory_order_release);
}

void appendNewRefusals(wire::Writer &out)
{
    uint32_t end = appended;
    while (end < kMaxRefusals && end < claimed.load(std::memory_order_acquire)
           && refusals[end].ready.load(std::memory_order_acquire))
        ++end;
    out.u32(end - appended);
    for (; appended < end; ++appended) {
        out.u32(refusals[appended].kind);
        out.u32(refusals[appended].detail);
        out.u32(refusals[appended].where);
    }
}

bool sendNewRefusals(int channel)
{
    if (appended >= kMaxRefusals || appended >= claimed.load(std::memory_order_acquire)
        || !refusals[appended].ready.load(std::memory_order_acquire))
        return true;
    wire::Writer message;
    message.u32(uint32_t(helper_protocol::Outcome::Refused));
    appendNewRefusals(message);
    return send(channel, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size());
}

} // namespace skfhelper
