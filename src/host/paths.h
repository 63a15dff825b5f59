// The fixed places on the host that the daemon uses and ukeyctl inspects.
#pragma once

namespace paths {
// One empty marker file per enrolled user, named after the user id.
constexpr char kDataDir[] = "/usr/share/lirn-authentication/modes/ukey-vevovo/data/";
// Exists while a token is plugged in.
constexpr char kPresenceMarker[] = "/dev/input/vevokey3000";
// The framework's database; this driver's row in dev_info has this symlink.
constexpr char kFrameworkDatabase[] = "/opt/Tessel/db/tessel.db";
constexpr char kDriverSymlink[] = "input/ukeyvevovo";
// Decides the language of the password prompts.
constexpr char kLocaleFile[] = "/etc/default/locale";
} // namespace paths
