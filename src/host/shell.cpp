// Commands run through /bin/bash -c, bounded to 30 s; `arch` among them.
#include "host/shell.h"

#include <QProcess>

ShellResult runShellCommand(const QString &command)
{
    QProcess child;
    child.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command}, QIODevice::ReadWrite);
    // False both on the 30 s timeout and when bash could not start at all.
    const bool finished = child.waitForFinished(30000);
    // Output is kept even when the command failed, so a caller of runShell may get partial output.
    ShellResult result{child.readAllStandardOutput(), QString()};
    // A crash counts as "did not run"; the exit code is read only after a normal exit.
    if (!finished || child.exitStatus() != QProcess::NormalExit)
        result.failure = QStringLiteral("did not run: ") + child.errorString();
    else if (child.exitCode() != 0)
        result.failure = QStringLiteral("failed with exit status %1").arg(child.exitCode());
    return result;
}

QByteArray runShell(const QString &command)
{
    return runShellCommand(command).output;
}

QString machineArchitecture()
{
    QString arch = QString::fromUtf8(runShell(QStringLiteral("arch")));
    // Line ends are stripped wherever they occur, so "x86_64\n" becomes "x86_64".
    arch.remove(QLatin1Char('\r'));
    arch.remove(QLatin1Char('\n'));
    return arch;
}
