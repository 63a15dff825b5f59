// The enrolled users' PINs as the test-load read them: which is locked, which
// has few tries left, and the way back from a lock. Doctor's enrolments check
// and ukeyctl verify both tell them.
#pragma once

#include "token_probe.h"

#include <QString>

namespace ukeyctl {

// At most this many tries left is told as few.
constexpr unsigned kFewPinTries = 2;

// The state of USER's PIN: its application's, read = false with the reason
// in failure when it was not read.
PinState pinOfUser(const TokenSurvey &tokens, const QString &user);

// "6 of 6 tries left", "only 2 of 6 tries left: 2 more wrong passwords lock
// the PIN", "the token's PIN is locked ...", or why it is unknown.
QString pinStateText(const PinState &pin);

// The commands that undo a locked PIN: the enrolment deleted and made anew.
QString pinLockFix(const QString &user);

} // namespace ukeyctl
