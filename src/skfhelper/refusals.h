// What the helper's system call filter refused the library, kept for the
// daemon: each kind (a socket family, io_uring, another ABI) once per place
// the library was at (its loading, an entry point, between calls). The
// filter's SIGSYS handler (seccomp.cpp) records; the helper's own thread
// sends what is new with the Hello and before each reply.
#pragma once

#include "skf/helper_protocol.h"
#include "skf/wire.h"

#include <stdint.h>

namespace skfhelper {

// Where the library is from now on: an Op while the helper calls it,
// helper_protocol::kBetweenCalls after (kWhileLoading at the start).
void enterPlace(uint32_t where);

// Records a refusal at the current place, unless it is recorded already or
// the record is full. Async-signal-safe and safe from any thread: no
// allocation, no lock.
void recordRefusal(helper_protocol::RefusalKind kind, uint32_t detail);

// Appends the refusals not appended before, as the channel carries them.
void appendNewRefusals(wire::Writer &out);

// Sends the refusals not sent before as an Outcome::Refused datagram; true
// when there were none or they went out.
bool sendNewRefusals(int channel);

} // namespace skfhelper
