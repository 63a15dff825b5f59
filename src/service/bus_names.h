// Where the daemon is found on the system bus.
#pragma once

namespace bus {
constexpr char kServiceName[] = "com.lirn.ukeyvevovodriver";
constexpr char kObjectPath[] = "/com/lirn/ukeyvevovodriver";
constexpr char kInterfaceName[] = "com.lirn.UkeyvevovoIndentifyDriver";
} // namespace bus
