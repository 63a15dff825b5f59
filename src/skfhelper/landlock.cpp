// The helper's own landlock layer, on top of the one the daemon enforced
// before exec (skf/landlock_ruleset.h): the same rules, so that a helper
// started by other means is walled in all the same.
#include "confinement.h"
#include "skf/landlock_ruleset.h"

#include <string>
#include <vector>

namespace skfhelper {

void restrictWrites(Confinement &confinement, const std::vector<std::string> &tokenNodes)
{
    skf::LandlockRuleset ruleset;
    skf::buildLandlockRuleset(ruleset, tokenNodes);
    if (ruleset.fd < 0) {
        confinement.missing(ruleset.missing);
        return;
    }
    if (!ruleset.missing.empty())
        confinement.missing(ruleset.missing);
    const int error = skf::enforceLandlockRuleset(ruleset.fd);
    if (error != 0) {
        confinement.missing("landlock: " + skf::confinementReason(error));
        return;
    }
    confinement.holds("landlock ABI " + std::to_string(ruleset.abi) + " (writes only to " + ruleset.where + ")");
}

} // namespace skfhelper
