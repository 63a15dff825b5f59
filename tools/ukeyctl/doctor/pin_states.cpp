// A user's PIN state looked up in the test-load's survey and put in words, with the fix for a locked PIN.
#include "pin_states.h"

#include "../texts.h" // by its path, for lupdate

#include "host/user_ids.h"
#include "skf/pin_tries.h"

namespace ukeyctl {

PinState pinOfUser(const TokenSurvey &tokens, const QString &user)
{
    for (const PinState &pin : tokens.pins) {
        if (userIdOfApplication(pin.application) != user)
            continue;
        PinState found = pin;
        if (!found.read && found.failure.isEmpty())
            found.failure = DoctorText::tr("the test-load ended before it was read");
        // More tries than a PIN has, or more left than it has: made up.
        if (found.read && (found.triesLeft > found.maxTries || found.maxTries > skf::kMostPinTries)) {
            found.read = false;
            found.failure = DoctorText::tr("the token library told %1 tries left of %2")
                                .arg(QString::number(found.triesLeft), QString::number(found.maxTries));
        }
        return found;
    }
    PinState unread;
    unread.failure = tokens.pins.empty() ? DoctorText::tr("the token library did not tell it (SKF_GetPINInfo)")
                                         : DoctorText::tr("its application was not asked");
    return unread;
}

QString pinStateText(const PinState &pin)
{
    if (!pin.read)
        return DoctorText::tr("tries left unknown: %1").arg(pin.failure);
    const QString left = QString::number(pin.triesLeft);
    const QString most = QString::number(pin.maxTries);
    if (pin.locked())
        return DoctorText::tr("the token's PIN is locked: wrong passwords used up its %1 tries, and even the right "
                              "password is refused")
            .arg(most);
    if (pin.triesLeft == 1)
        return DoctorText::tr("only 1 of %1 tries left: one more wrong password locks the PIN").arg(most);
    if (pin.triesLeft <= kFewPinTries)
        return DoctorText::tr("only %1 of %2 tries left: %1 more wrong passwords lock the PIN").arg(left, most);
    return DoctorText::tr("%1 of %2 tries left").arg(left, most);
}

QString pinLockFix(const QString &user)
{
    return DoctorText::tr("enrol %1 again: ukeyctl delete %1, then ukeyctl enroll %1 (a new password of 6 to 20 "
                          "characters).")
        .arg(user);
}

} // namespace ukeyctl
