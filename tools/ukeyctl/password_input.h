// Where a password comes from: the terminal, without echo, or one line of
// standard input (--password-stdin). Never from the command line.
#pragma once

#include "outcome.h"
#include "terminal.h"

#include <QString>

namespace ukeyctl {

class PasswordInput
{
public:
    explicit PasswordInput(bool fromStandardInput);

    // Makes sure there is somewhere to read from before any dialogue begins.
    Outcome prepare();

    // Shows prompt and reads one password. False when the user cancelled
    // (Ctrl-C, end of input) or gave an empty line.
    bool read(const QString &prompt, QString &password);

    // A new password is typed twice on the terminal; a script gives it once.
    bool confirmsNewPassword() const { return !fromStandardInput_; }

private:
    bool readFromTerminal(const QString &prompt, QByteArray &line);

    const bool fromStandardInput_;
    FileDescriptor terminal_;
    Pipe interruption_; // Ctrl-C at a prompt (HiddenInput)
};

} // namespace ukeyctl
