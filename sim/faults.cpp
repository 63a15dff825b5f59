// The fault rules file: parsed, written back atomically, and each call counted against the rule for its entry point.
#include "faults.h"

#include "crypto.h"
#include "store.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <unistd.h>

namespace skfsim {
namespace {

// File names inside the token directory, and the header line the rule file must begin with.
constexpr char kFaultFileName[] = "faults";
constexpr char kFaultMagic[] = "skfsim-faults 1";
constexpr char kHangAtLoadFileName[] = "hang-at-load";
constexpr char kHangAtLoadContent[] = "skfsim-hang-at-load 1\n";

std::string actionWord(const FaultRule &rule)
{
    switch (rule.action) {
    case FaultRule::Action::Hold: return "hold";
    case FaultRule::Action::Crash: return "crash";
    case FaultRule::Action::Fail: break;
    }
    // A Fail rule is written as its code through hex32, e.g. code 5 as "0x00000005", which
    // parseFaultAction reads back as 0x-hex.
    return hex32(rule.code);
}

std::string serializeRules(const std::vector<FaultRule> &rules)
{
    std::ostringstream out;
    out << kFaultMagic << '\n';
    for (const FaultRule &rule : rules) {
        // Keys go out in the one fixed order that parseRule demands.
        out << "fault " << rule.entry << " action=" << actionWord(rule) << " after=" << rule.after
            << " count=" << (rule.count ? std::to_string(*rule.count) : "unlimited") << " seen=" << rule.seen
            << " fired=" << rule.fired << " id=" << rule.id << '\n';
    }
    out << "end\n";
    return out.str();
}

std::optional<std::string_view> value(std::istringstream &words, std::string &word, std::string_view key)
{
    // Takes the next word and accepts it only as key, then '=', then at least one character:
    // "after=3" gives "3", while "after=" and "aftermath=3" give nothing. The view points into
    // word, so each caller uses it before the next call overwrites word.
    if (!(words >> word) || word.compare(0, key.size(), key) != 0 || word.size() <= key.size()
        || word[key.size()] != '=')
        return std::nullopt;
    return std::string_view(word).substr(key.size() + 1);
}

std::optional<FaultRule> parseRule(const std::string &line)
{
    std::istringstream words(line);
    std::string word;
    FaultRule rule;
    // Every key must be present, in serialized order, with no trailing words; any deviation
    // rejects the whole line.
    if (!(words >> word) || word != "fault" || !(words >> rule.entry))
        return std::nullopt;
    auto action = value(words, word, "action");
    if (!action || !parseFaultAction(*action, rule))
        return std::nullopt;
    auto after = value(words, word, "after");
    auto afterValue = after ? parseNumber(*after, UINT64_MAX) : std::nullopt;
    if (!afterValue)
        return std::nullopt;
    rule.after = *afterValue;
    auto count = value(words, word, "count");
    if (!count)
        return std::nullopt;
    // "unlimited" leaves count empty. count=0 parses, but countCall then finds the rule exhausted
    // at once, so it never fires.
    if (*count != "unlimited") {
        rule.count = parseNumber(*count, UINT64_MAX);
        if (!rule.count)
            return std::nullopt;
    }
    auto seen = value(words, word, "seen");
    auto seenValue = seen ? parseNumber(*seen, UINT64_MAX) : std::nullopt;
    auto fired = value(words, word, "fired");
    auto firedValue = fired ? parseNumber(*fired, UINT64_MAX) : std::nullopt;
    auto id = value(words, word, "id");
    if (!seenValue || !firedValue || !id || id->empty() || words >> word)
        return std::nullopt;
    rule.seen = *seenValue;
    rule.fired = *firedValue;
    rule.id = std::string(*id);
    return rule;
}

bool parseRules(const std::string &content, std::vector<FaultRule> &rules)
{
    // A line that parseRule rejects makes the callback return false; lines before it are already
    // in rules.
    return parseEntryLines(content, kFaultMagic, [&](const std::string &line) {
        auto rule = parseRule(line);
        if (rule)
            rules.push_back(*rule);
        return bool(rule);
    });
}

bool hasRuleFor(const std::vector<FaultRule> &rules, std::string_view entry)
{
    // Used only for the unlocked first look in takeFault.
    return std::any_of(rules.begin(), rules.end(), [&](const FaultRule &rule) { return rule.entry == entry; });
}

FaultDecision::Kind decisionKind(FaultRule::Action action)
{
    switch (action) {
    case FaultRule::Action::Hold: return FaultDecision::Kind::Hold;
    case FaultRule::Action::Crash: return FaultDecision::Kind::Crash;
    case FaultRule::Action::Fail: break;
    }
    return FaultDecision::Kind::Fail;
}

// Counts the call on the entry's rule and reports whether it fires.
FaultDecision countCall(FaultRule &rule)
{
    // Every call raises seen, even after the rule is spent. With after=2 and count=1, calls 1 and
    // 2 pass, call 3 fires (fired becomes 1), and calls 4 on are exhausted.
    ++rule.seen;
    const bool exhausted = rule.count && rule.fired >= *rule.count;
    if (rule.seen <= rule.after || exhausted)
        return {};
    ++rule.fired;
    FaultDecision decision;
    decision.kind = decisionKind(rule.action);
    decision.code = rule.code;
    decision.ruleId = rule.id;
    return decision;
}

} // namespace

std::string faultFilePath(const std::string &dir)
{
    return dir + "/" + kFaultFileName;
}

bool parseFaultAction(std::string_view word, FaultRule &rule)
{
    if (word == "hold" || word == "crash") {
        rule.action = word == "hold" ? FaultRule::Action::Hold : FaultRule::Action::Crash;
        return true;
    }
    const auto code = parseNumber(word, UINT32_MAX);
    if (!code)
        return false;
    rule.action = FaultRule::Action::Fail;
    rule.code = static_cast<uint32_t>(*code);
    return true;
}

bool loadFaultRules(const std::string &dir, std::vector<FaultRule> &rules, std::string *error)
{
    return loadOptionalFile(faultFilePath(dir), "fault file", rules, parseRules, error);
}

FaultDecision takeFault(const std::string &dir, std::string_view entry)
{
    std::vector<FaultRule> rules;
    // Cheap look first: most calls have no rule and need no lock.
    if (!loadFaultRules(dir, rules, nullptr) || !hasRuleFor(rules, entry))
        return {};
    // The lock makes read, count and write back one step across processes; without it two calls
    // could read the same seen and lose a count.
    DirectoryLock lock(dir);
    // The file is read again under the lock, because another process may have changed it since the
    // unlocked look.
    if (!lock.held() || !loadFaultRules(dir, rules, nullptr))
        return {};
    auto rule =
        std::find_if(rules.begin(), rules.end(), [&](const FaultRule &candidate) { return candidate.entry == entry; });
    if (rule == rules.end())
        return {};
    // The file is written back before returning, so a Crash decision is already counted when the
    // caller dies.
    const FaultDecision decision = countCall(*rule);
    // A rule file that cannot be written back only loses this count.
    (void)writeFileAtomically(faultFilePath(dir), serializeRules(rules), nullptr);
    return decision;
}

bool faultRuleExists(const std::string &dir, const std::string &ruleId)
{
    // Read without the lock; an unreadable or corrupt file counts as no rule, which releases a
    // held call.
    std::vector<FaultRule> rules;
    if (!loadFaultRules(dir, rules, nullptr))
        return false;
    return std::any_of(rules.begin(), rules.end(), [&](const FaultRule &rule) { return rule.id == ruleId; });
}

bool setFaultRule(const std::string &dir, FaultRule rule, std::string *error)
{
    // The directory is created before locking, since the lock cannot be taken without it.
    if (!ensureDirectory(dir, error))
        return false;
    DirectoryLock lock(dir);
    if (!lock.held(error))
        return false;
    std::vector<FaultRule> rules;
    if (!loadFaultRules(dir, rules, error))
        return false;
    rules.erase(
        std::remove_if(rules.begin(), rules.end(), [&](const FaultRule &old) { return old.entry == rule.entry; }),
        rules.end());
    rule.seen = 0;
    rule.fired = 0;
    // A fresh id means calls held by the replaced rule for this entry find their id gone and go on
    // to run; seen and fired start again from zero.
    rule.id = toHex(randomBytes(8));
    rules.push_back(rule);
    return writeFileAtomically(faultFilePath(dir), serializeRules(rules), error);
}

bool clearFaultRules(const std::string &dir, std::string *error)
{
    DirectoryLock lock(dir);
    if (!lock.held()) {
        if (errno == ENOENT)
            return true; // no directory: no rules
        if (error)
            *error = "cannot lock " + dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = faultFilePath(dir);
    // Removing the file releases every held call, as faultRuleExists then finds no id.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        if (error)
            *error = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string hangAtLoadMarkerPath(const std::string &dir)
{
    return dir + "/" + kHangAtLoadFileName;
}

bool hangAtLoadIsOn(const std::string &dir)
{
    // Only the marker's existence counts, not its content, and no lock is taken.
    return ::access(hangAtLoadMarkerPath(dir).c_str(), F_OK) == 0;
}

bool setHangAtLoad(const std::string &dir, bool on, std::string *error)
{
    // Turning the marker off never creates the directory; a missing directory already means no
    // marker.
    if (on && !ensureDirectory(dir, error))
        return false;
    DirectoryLock lock(dir);
    if (!lock.held()) {
        if (!on && errno == ENOENT)
            return true; // no directory: no marker
        if (error)
            *error = "cannot lock " + dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = hangAtLoadMarkerPath(dir);
    if (on)
        return writeFileAtomically(path, kHangAtLoadContent, error);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        if (error)
            *error = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace skfsim
