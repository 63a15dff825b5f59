// Where the vendor's token library lives, by machine architecture. Shared by
// the daemon, ukeyctl and the test sandbox: the one copy of this table.
#pragma once

// The library path for the architecture text that `arch` printed (line ends
// already stripped). The first row whose prefix starts the text wins; any
// other text, the empty one included, gets the x86_64 library. "sw_64" has no
// library: its path is the empty string.
const char *libraryPathForArch(const char *arch);
