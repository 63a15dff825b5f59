// Reading the helper's Hello, its Refused datagrams and the outcome of its
// replies, trusting none of it.
#include "skf/helper_messages.h"

#include "skf/helper_protocol.h"

#include <sys/socket.h>

namespace skf {

namespace {

using helper_protocol::RefusalKind;

bool wellFormed(const Refusal &refusal)
{
    // A place is valid when it is loading, between calls, or an entry point that helper_protocol
    // can name.
    const bool knownPlace = refusal.where == helper_protocol::kWhileLoading
                            || refusal.where == helper_protocol::kBetweenCalls
                            || helper_protocol::entryPointName(refusal.where);
    if (!knownPlace)
        return false;
    // Each kind bounds its detail; a kind outside the enum matches no case and falls through to
    // false.
    switch (RefusalKind(refusal.kind)) {
    case RefusalKind::Socket: return refusal.detail < AF_MAX;
    case RefusalKind::SystemCall: return refusal.detail < helper_protocol::kSystemCallNumbers;
    case RefusalKind::Netlink: return refusal.detail < helper_protocol::kNetlinkProtocols;
    case RefusalKind::IoUring:
    case RefusalKind::ForeignAbi:
    // These kinds carry no detail, so only 0 is accepted and each has a single form in
    // RefusalsSeen.
    case RefusalKind::ChildProcess: return refusal.detail == 0;
    }
    return false;
}

} // namespace

bool readRefusals(wire::Reader &in, std::vector<Refusal> &out)
{
    uint32_t count = 0;
    // The count is capped before the loop, so a forged count cannot drive it; out is appended to,
    // not cleared, and after a failure may hold earlier entries.
    if (!in.u32(count) || count > helper_protocol::kMaxRefusals)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        Refusal refusal;
        if (!in.u32(refusal.kind) || !in.u32(refusal.detail) || !in.u32(refusal.where) || !wellFormed(refusal))
            return false;
        out.push_back(refusal);
    }
    return true;
}

bool readHello(wire::Reader &in, HelperHello *hello, std::vector<Refusal> &refusals)
{
    uint32_t version = 0, loaded = 0;
    refusals.clear();
    // Reads every field in one chain, and complete() rejects trailing bytes. loaded is stored even
    // on failure; any value but 0 or 1, such as 2, fails the Hello.
    const bool read = in.u32(version) && in.u32(loaded) && in.text(hello->loadError, helper_protocol::kMaxText)
                      && in.u64(hello->libraryHandle) && in.text(hello->missing, helper_protocol::kMaxText)
                      && in.text(hello->confinement, helper_protocol::kMaxText)
                      && in.text(hello->unconfined, helper_protocol::kMaxText) && readRefusals(in, refusals)
                      && in.complete();
    hello->loaded = loaded == 1;
    return read && version == helper_protocol::kHelloVersion && loaded <= 1;
}

CallDatagram readCallDatagram(wire::Reader &in, bool refusedBefore, std::vector<Refusal> *refusals)
{
    uint32_t outcome = 0;
    if (!in.u32(outcome))
        return CallDatagram::Malformed;
    switch (helper_protocol::Outcome(outcome)) {
    // Answered returns without complete(): the return code and reply follow in this same reader.
    case helper_protocol::Outcome::Answered: return CallDatagram::Answered;
    case helper_protocol::Outcome::WideUlong: return in.complete() ? CallDatagram::WideUlong : CallDatagram::Malformed;
    case helper_protocol::Outcome::Refused:
        refusals->clear();
        if (refusedBefore || !readRefusals(in, *refusals) || !in.complete())
            return CallDatagram::Malformed;
        return CallDatagram::Refused;
    }
    return CallDatagram::Malformed;
}

RefusalsSeen::Added RefusalsSeen::add(const Refusal &refusal)
{
    // Known is checked before the cap, so repeats still pass when full; the new kind that makes 64
    // is Filled, and every new kind after it is OverCap.
    if (seen.count(refusal))
        return Added::Known;
    if (seen.size() >= kMaxRefusalsSeen)
        return Added::OverCap;
    seen.insert(refusal);
    return seen.size() == kMaxRefusalsSeen ? Added::Filled : Added::New;
}

bool RefusalsSeen::fits(const std::vector<Refusal> &refusals) const
{
    // Duplicates in the batch count once: with 62 seen, three copies of one new refusal plus a
    // known one add 1, and 63 fits.
    std::set<Refusal> added;
    for (const Refusal &refusal : refusals)
        if (!seen.count(refusal))
            added.insert(refusal);
    return seen.size() + added.size() <= kMaxRefusalsSeen;
}

} // namespace skf
