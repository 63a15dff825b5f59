// SkfApi filled with the daemon's side of the library's helper process.
#pragma once

#include <string>

namespace skf {

// Every entry point but those the library lacks (missing: the helper's
// ", "-separated list) is set: those the daemon calls forward their call to
// the helper, the others answer SAR_NOTSUPPORTYETERR.
void useHelperEntryPoints(const std::string &missing);

} // namespace skf
