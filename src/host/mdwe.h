/* The kernel's refusal of memory that becomes executable (Linux 6.3 and
 * later), as systemd's MemoryDenyWriteExecute=yes asks for it: for C and C++
 * alike, where the C library's headers do not name it yet. */
#pragma once

#include <sys/prctl.h>

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#endif
#ifndef PR_MDWE_REFUSE_EXEC_GAIN
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif
