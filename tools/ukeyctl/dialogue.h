// The two-stage dialogue of enrolment and verification, as the host
// authentication framework drives it: open the token, start, answer the
// daemon's password request with the work call, read the final status,
// release the token.
#pragma once

#include "outcome.h"

#include <QString>
#include <QVariant>

namespace ukeyctl {

class DriverClient;
class PasswordInput;
struct DriverSignal;

struct DialogueKind {
    QString start;         // enroll / verify
    QVariant startOperand; // the second argument of start, after the user
    QString request;       // the password request signal
    QString work;          // the call that carries the password
    QString status;        // the status signal
    QString cancel;        // the call that abandons the dialogue
    bool newPassword;      // enrolment: the password is checked and typed twice
    // Words for a code-1 status before the password request, and after the work call.
    QString (*refusal)(const DriverSignal &status, const QString &user);
    QString (*failure)(const DriverSignal &status, const QString &user);
    QString (*success)(const QString &user);
};

const DialogueKind &enrolmentDialogue();
const DialogueKind &verificationDialogue();

// Runs the whole dialogue for user, from opening the token to releasing it.
Outcome runDialogue(DriverClient &client, const DialogueKind &kind, const QString &user, PasswordInput &input);

// How verification ends when the token refused the password.
Outcome wrongPassword();

// "no token plugged in" unless the daemon counts a token.
Outcome requireToken(DriverClient &client);

} // namespace ukeyctl
