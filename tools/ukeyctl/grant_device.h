// ukeyctl grant-device: the administrator's way to give a token the package's
// list does not name to the token library, by a tag line in udev's rules.
#pragma once

#include "command_line.h"
#include "outcome.h"

namespace ukeyctl {

// The administrator's udev rules file that holds the tag lines.
constexpr char kTokenTagRules[] = "/etc/udev/rules.d/59-lirn-ukey-token.rules";

// The line that tags the device vendor:product and every node beneath it.
QString tokenTagLine(const QString &vendor, const QString &product);

Outcome runGrantDevice(const Invocation &invocation);

} // namespace ukeyctl
