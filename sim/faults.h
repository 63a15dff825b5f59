// Injected faults, shared by every process through one file in the token
// directory: a rule makes calls to one entry point fail with a chosen code,
// or hold them until the rule is cleared.
#ifndef SKFSIM_FAULTS_H
#define SKFSIM_FAULTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skfsim {

struct FaultRule {
    std::string entry;             // full entry point name, "SKF_EnumDev"
    bool hold = false;             // hold the call instead of failing it
    uint32_t code = 0;             // returned when not holding
    uint64_t after = 0;            // calls let through before the rule fires
    std::optional<uint64_t> count; // times it fires; none: until cleared
    uint64_t seen = 0;             // calls to the entry point since the rule was set
    uint64_t fired = 0;
    std::string id; // hex, random: tells a held call whether its rule is still there
};

struct FaultDecision {
    enum class Kind { None, Fail, Hold };
    Kind kind = Kind::None;
    uint32_t code = 0;
    std::string ruleId;
};

std::string faultFilePath(const std::string &dir);

// Missing file: no rules. false with *error on a file that cannot be read or parsed.
bool loadFaultRules(const std::string &dir, std::vector<FaultRule> &rules, std::string *error);

// Counts one call to entry and says whether a rule fires for it. A corrupt
// or unreadable rule file injects nothing.
FaultDecision takeFault(const std::string &dir, std::string_view entry);
bool faultRuleExists(const std::string &dir, const std::string &ruleId);

// Sets the rule of rule.entry, replacing an earlier one for the same entry.
bool setFaultRule(const std::string &dir, FaultRule rule, std::string *error);
bool clearFaultRules(const std::string &dir, std::string *error);

} // namespace skfsim

#endif
