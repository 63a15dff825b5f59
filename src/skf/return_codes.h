// The names of the standard's return codes, for what a person or a bug report
// reads: "SAR_PIN_INCORRECT" beside 0x0A000024.
#pragma once

#include "skf/skf.h"

namespace skf {

// The code's name; nullptr for a code the standard does not name.
const char *returnCodeName(ULONG rc);

} // namespace skf
