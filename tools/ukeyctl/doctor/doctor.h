// `ukeyctl doctor`: what stands between the token and the login screen, found
// by looking at the host, the daemon's unit and journal, the token library and
// the token. It changes nothing and never asks for a password.
#pragma once

#include "command_line.h"
#include "outcome.h"

namespace ukeyctl {

// Prints one line per check (or, with --json, one object per check). Exits 0
// when no check found a problem, 1 otherwise.
Outcome runDoctor(const Invocation &invocation);

} // namespace ukeyctl
