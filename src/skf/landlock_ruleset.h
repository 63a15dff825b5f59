// The landlock ruleset a token library runs within: it handles every
// write-type right this kernel knows and grants them only on each of the
// token's device nodes that the daemon hands the helper (skf/token_nodes.h)
// and beneath the directories of LIRN_UKEY_TOKEN_LIBRARY_WRITABLE (a test
// system's simulated token keeps its state in files). No other node beneath
// /dev/bus/usb, no TCP, and neither abstract unix sockets nor signals reach
// outside the helper. Reading and executing stay free.
//
// The daemon builds it before it forks the helper and enforces it in the
// child (skf/helper_fence.h); the helper enforces another of the same on top.
#pragma once

#include <string>
#include <vector>

namespace skf {

struct LandlockRuleset {
    int fd = -1;         // the ruleset, its rules added; -1 without one
    int abi = 0;         // this kernel's landlock ABI
    std::string where;   // "the token's device nodes and DIR ..."
    std::string missing; // why there is none, or a rule that could not be added ("; "-separated)

    LandlockRuleset() = default;
    ~LandlockRuleset();
    LandlockRuleset(const LandlockRuleset &) = delete;
    LandlockRuleset &operator=(const LandlockRuleset &) = delete;
};

// Builds the ruleset; on a kernel without landlock fd stays -1 and missing
// says "landlock: not supported by this kernel" (or "disabled at boot").
void buildLandlockRuleset(LandlockRuleset &ruleset, const std::vector<std::string> &tokenNodes);

// Enforces it on the calling thread (no new privileges set before): 0, or
// the errno. Only system calls: fit for a child between vfork and exec.
int enforceLandlockRuleset(int fd);

// A landlock or seccomp errno in the words a journal line gives it.
std::string confinementReason(int error);

} // namespace skf
