// The identity the token library's helper runs under: a system user and
// group of its own, which the package creates (sysusers.d). Owning no file of
// the daemon's and holding no capability, the library cannot write, read or
// signal what is the daemon's on any kernel, landlock or not.
#pragma once

#include <sys/types.h>

namespace skf {

// The system user and its group, both of this name.
constexpr char kHelperUser[] = "lirn-ukey-skf";

} // namespace skf
