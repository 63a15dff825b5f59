// Where the vendor's token library lives, by machine architecture. Shared by
// the daemon, ukeyctl and the test sandbox: the one copy of this table.
#pragma once

// The library path for the architecture text that `arch` printed (line ends
// already stripped). The first row whose prefix starts the text wins; any
// other text, the empty one included, gets the x86_64 library. "sw_64" has no
// library: its path is the empty string.
const char *libraryPathForArch(const char *arch);

// The library path for the architecture of the machine this process runs on:
// the one `arch` names (it prints uname's machine field). Under a user-mode
// emulator that is the emulated machine.
const char *libraryPathForThisMachine();
