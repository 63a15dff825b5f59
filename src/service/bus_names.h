// Where the daemon is found on the system bus, and the systemd unit that the
// bus starts for it.
#pragma once

namespace bus {
constexpr char kServiceName[] = "com.lirn.ukeyvevovodriver";
constexpr char kObjectPath[] = "/com/lirn/ukeyvevovodriver";
constexpr char kInterfaceName[] = "com.lirn.UkeyvevovoIndentifyDriver";
constexpr char kUnitName[] = "lirn-ukey-driver-vevovo.service";
} // namespace bus
