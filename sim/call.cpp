// Running one entry point's work under the fault rules: a failure code, a hold until the rule is cleared, or a crash,
// and the call's journal line.
#include "call.h"

#include "crash.h"
#include "faults.h"
#include "store.h"

#include <chrono>
#include <thread>

namespace skfsim {
namespace {

constexpr auto kHoldPollInterval = std::chrono::milliseconds(10);

void waitUntilCleared(const std::string &dir, const std::string &ruleId)
{
    while (faultRuleExists(dir, ruleId))
        std::this_thread::sleep_for(kHoldPollInterval);
}

} // namespace

ULONG Call::run(const std::function<ULONG()> &work)
{
    const std::string dir = directoryFromEnvironment();
    const FaultDecision fault = takeFault(dir, entry_); // counted in the file before a crash
    if (fault.kind == FaultDecision::Kind::Crash)
        crashCallingProcess(); // no journal line: the process dies inside the call
    if (fault.kind == FaultDecision::Kind::Fail) {
        line_.out().number("fault", 1);
        line_.write(fault.code);
        return fault.code;
    }
    if (fault.kind == FaultDecision::Kind::Hold) {
        waitUntilCleared(dir, fault.ruleId);
        line_.out().number("held", 1);
    }
    const ULONG rc = work();
    line_.write(rc);
    return rc;
}

} // namespace skfsim
