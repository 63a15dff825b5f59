// A password the token refused, told apart: the user's PIN locked, or the
// tries it has left. The PIN is read as doctor reads it (the token library
// test-loaded, SKF_GetPINInfo), which spends no try.
#pragma once

#include "outcome.h"

#include <QString>

namespace ukeyctl {

Outcome withPinState(const Outcome &refused, const QString &user);

} // namespace ukeyctl
