// How the token library lays out what it writes, as the helper measured it:
// how far it wrote into the DEVINFO buffer and the forms of its name lists.
// Vendors' libraries depart from the standard's layout in known ways; the
// daemon reads all of these forms right, and names the layout in one
// journal line for the administrator and `ukeyctl doctor`
// (loader_lines::kWithLayout).
#pragma once

#include "skf/skf.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace skf {

// A successful SKF_GetDevInfo: the library wrote up to offset written.
void sawDevInfo(uint32_t written);

// A successful name list call: the offered bytes of the buffer as the daemon
// got them, the size the library gave back and how far it wrote.
void sawNameList(const char *list, size_t offered, uint32_t size, uint32_t written);

// A list refused on the short first offer with a code other than
// SAR_BUFFER_TOO_SMALL, and given on the second with the whole buffer.
void sawShortBufferRefused(ULONG rc);

// Device authentication failed in entry with rc after the algorithm of info
// was used: one journal line when DevAuthAlgId evidently sits at offset 212,
// where natural alignment puts it, rather than at 210.
void explainFailedDeviceAuthentication(const DEVINFO &info, const char *entry, ULONG rc);

// What the journal line says so far, item by item, for ukeyctl
// check-library: how far the library wrote into DEVINFO (0: no record yet)
// and the name list forms met, each as the line names it.
struct LayoutSeen {
    uint32_t devInfoWritten = 0;
    std::vector<std::string> listForms;
};
LayoutSeen layoutSeen();

} // namespace skf
