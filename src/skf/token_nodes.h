// The device nodes a token library may write: those of HID tokens. The
// helper lets its library write the ones present when it starts; the daemon
// replaces an idle helper when they change (a HID token plugged in).
#pragma once

#include <string>
#include <vector>

namespace skf {

// The hidraw nodes present now: /dev/hidraw0, /dev/hidraw1...
std::vector<std::string> hidrawNodes();

} // namespace skf
