// Name lists as SKF_EnumDev and SKF_EnumApplication return them.
#ifndef SKFSIM_NAME_LIST_H
#define SKFSIM_NAME_LIST_H

#include "journal.h"

#include "skf.h"

#include <string>
#include <vector>

namespace skfsim {

// Each name followed by a NUL, then one more NUL (an empty list is a single
// NUL). A NULL buffer asks for the size; a buffer smaller than *size says
// gets SAR_BUFFER_TOO_SMALL and nothing written. *size becomes the size
// needed in every case. The outputs go to the journal. The quirks of the
// name lists (quirks.h) change each of these as they say.
ULONG fillNameList(const std::vector<std::string> &names, LPSTR buffer, ULONG *size, JournalLine::Fields &out);

} // namespace skfsim

#endif
