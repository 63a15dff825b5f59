#include "password_input.h"

#include <stdio.h>
#include <unistd.h>

namespace ukeyctl {

PasswordInput::PasswordInput(bool fromStandardInput) : fromStandardInput_(fromStandardInput) {}

Outcome PasswordInput::prepare()
{
    if (fromStandardInput_)
        return Outcome::success();
    terminal_ = openTerminal();
    if (!terminal_.valid())
        return Outcome::usage(QStringLiteral("no terminal to read the password from; "
                                             "use --password-stdin"));
    return Outcome::success();
}

bool PasswordInput::read(const QString &prompt, QString &password)
{
    QByteArray line;
    bool gotLine = false;
    if (fromStandardInput_) {
        fprintf(stderr, "%s (reading standard input)\n", prompt.toLocal8Bit().constData());
        gotLine = readLine(STDIN_FILENO, line) == LineRead::Line;
    } else {
        gotLine = readFromTerminal(prompt, line);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    password = QString::fromLocal8Bit(line);
    wipe(line);
    return gotLine && !password.isEmpty();
}

bool PasswordInput::readFromTerminal(const QString &prompt, QByteArray &line)
{
    const HiddenInput hidden(terminal_.get());
    writeText(terminal_.get(), prompt.toLocal8Bit() + ": ");
    const LineRead result = readLine(terminal_.get(), line);
    if (result != LineRead::Line)
        writeText(terminal_.get(), "\n");
    return result == LineRead::Line;
}

}  // namespace ukeyctl
