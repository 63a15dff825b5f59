// A refused password's outcome completed with the PIN's state, read by the test-load.
#include "pin_check.h"

#include "doctor/host_facts.h"
#include "doctor/pin_states.h"
#include "doctor/token_probe.h"
#include "texts.h"

#include "skf/library_path.h"

namespace ukeyctl {

Outcome withPinState(const Outcome &refused, const QString &user)
{
    const QString library = QString::fromLocal8Bit(libraryPathForThisMachine());
    // Without a library path for this machine, the PIN cannot be read; the refusal stands as it
    // is.
    if (library.isEmpty())
        return refused;
    const ProbeResult probe = probeTokenLibrary({library, true, daemonOnBus().pid});
    if (!probe.tokens.applicationsListed())
        return refused;
    const PinState pin = pinOfUser(probe.tokens, user);
    // A locked PIN replaces the refusal's status and message with ExitLocked and how to unlock it.
    if (pin.locked())
        return {ExitLocked, DialogueText::tr("%1: %2; %3").arg(user, pinStateText(pin), pinLockFix(user))};
    if (!pin.read)
        return refused;
    // Keeps the refusal's status and adds the PIN state, such as the tries left, in parentheses.
    return {refused.status, DialogueText::tr("%1 (%2)").arg(refused.message, pinStateText(pin))};
}

} // namespace ukeyctl
