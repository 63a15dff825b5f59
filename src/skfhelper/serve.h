// The helper's request loop: one reply to each request of the daemon, until
// the daemon closes the channel.
#pragma once

#include "library.h"

namespace skfhelper {

// Answers requests on channel with library's entry points. Returns the exit
// status: 0 when the daemon closed the channel, 2 after a malformed request
// (named on standard error; nothing is answered), 1 when the channel failed.
int serve(int channel, const Library &library);

} // namespace skfhelper
