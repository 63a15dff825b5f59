// Reading a password from the terminal without echo, or one line of standard input.
#include "password_input.h"

#include "texts.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace ukeyctl {

PasswordInput::PasswordInput(bool fromStandardInput) : fromStandardInput_(fromStandardInput) {}

Outcome PasswordInput::prepare()
{
    // Standard input needs neither the terminal nor the interruption pipe.
    if (fromStandardInput_)
        return Outcome::success();
    terminal_ = openTerminal();
    if (!terminal_.valid())
        return Outcome::usage(DialogueText::tr("no terminal to read the password from; use --password-stdin"));
    // The pipe must exist before any prompt: HiddenInput's signal handler writes to it.
    if (!openPipe(interruption_))
        return Outcome::failed(
            DialogueText::tr("cannot watch the terminal for Ctrl-C: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    return Outcome::success();
}

bool PasswordInput::read(const QString &prompt, QString &password)
{
    QByteArray line;
    bool gotLine = false;
    if (fromStandardInput_) {
        fprintf(stderr, "%s\n", DialogueText::tr("%1 (reading standard input)").arg(prompt).toLocal8Bit().constData());
        // No interruption descriptor here; a last line without a newline still counts as a line.
        gotLine = readLine(STDIN_FILENO, line) == LineRead::Line;
    } else {
        gotLine = readFromTerminal(prompt, line);
    }
    // Drops the carriage return of a line that ended in CR LF.
    if (line.endsWith('\r'))
        line.chop(1);
    password = QString::fromLocal8Bit(line);
    // The bytes are overwritten; the QString still holds the password.
    wipe(line);
    // An empty line counts as cancelled even though a line was read.
    return gotLine && !password.isEmpty();
}

bool PasswordInput::readFromTerminal(const QString &prompt, QByteArray &line)
{
    // Echo stays off and the signals are caught until this returns; then the destructor restores
    // both and re-raises a signal that came after the line.
    HiddenInput hidden(terminal_.get(), interruption_);
    writeText(terminal_.get(), prompt.toLocal8Bit() + ": ");
    const LineRead result = hidden.readLine(line);
    // Moves to a new line, since the user's Enter never came.
    if (result != LineRead::Line)
        writeText(terminal_.get(), "\n");
    return result == LineRead::Line;
}

} // namespace ukeyctl
