// Injected faults, shared by every process through files in the token
// directory: a rule makes calls to one entry point fail with a chosen code,
// hold them until the rule is cleared, or crash the calling process; a marker
// makes the loading of the library itself never return.
#ifndef SKFSIM_FAULTS_H
#define SKFSIM_FAULTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skfsim {

struct FaultRule {
    enum class Action { Fail, Hold, Crash };
    std::string entry; // full entry point name, "SKF_EnumDev"
    Action action = Action::Fail;
    uint32_t code = 0;             // returned by Fail
    uint64_t after = 0;            // calls let through before the rule fires
    std::optional<uint64_t> count; // times it fires; none: until cleared
    uint64_t seen = 0;             // calls to the entry point since the rule was set
    uint64_t fired = 0;
    std::string id; // hex, random: tells a held call whether its rule is still there
};

struct FaultDecision {
    enum class Kind { None, Fail, Hold, Crash };
    Kind kind = Kind::None;
    uint32_t code = 0;
    std::string ruleId;
};

std::string faultFilePath(const std::string &dir);

// Sets rule's action from its word: "hold", "crash", or a code (decimal or
// 0x-hex); false for anything else.
bool parseFaultAction(std::string_view word, FaultRule &rule);

// Missing file: no rules. false with *error on a file that cannot be read or parsed.
bool loadFaultRules(const std::string &dir, std::vector<FaultRule> &rules, std::string *error);

// Counts one call to entry and says whether a rule fires for it. A corrupt
// or unreadable rule file injects nothing.
FaultDecision takeFault(const std::string &dir, std::string_view entry);
bool faultRuleExists(const std::string &dir, const std::string &ruleId);

// Sets the rule of rule.entry, replacing an earlier one for the same entry.
bool setFaultRule(const std::string &dir, FaultRule rule, std::string *error);
bool clearFaultRules(const std::string &dir, std::string *error);

// The hang at load: while its marker file is in dir, the library's loading
// never returns.
std::string hangAtLoadMarkerPath(const std::string &dir);
bool hangAtLoadIsOn(const std::string &dir);
bool setHangAtLoad(const std::string &dir, bool on, std::string *error);

} // namespace skfsim

#endif
