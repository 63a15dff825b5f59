// Running programs to completion: skfsim, sqlite3 and whatever a test needs.
#include "ukeytest.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace ukeytest {

// The start and the finish each get their own timeoutMs, so a call can take up to about twice
// timeoutMs. exitCode stays -1 unless the program ends normally.
Result run(const QString &program, const QStringList &args, const QByteArray &input, int timeoutMs)
{
    Result result;
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(timeoutMs)) {
        result.err = "cannot start " + program.toLocal8Bit() + ": " + process.errorString().toLocal8Bit();
        return result;
    }
    process.write(input);
    // Closing standard input gives the program end of file right after input, even when input is
    // empty. A program that reads its standard input would otherwise wait until the timeout.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        // After the kill, waiting without a limit reaps the process, so the output it wrote before
        // dying can still be read below.
        process.waitForFinished(-1);
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (!finished)
        result.err += "\n[" + program.toLocal8Bit() + " killed after " + QByteArray::number(timeoutMs) + " ms]";
    else if (process.exitStatus() == QProcess::CrashExit)
        result.err += "\n[" + program.toLocal8Bit() + " crashed]";
    else
        result.exitCode = process.exitCode();
    return result;
}

Result skfsim(const QStringList &args)
{
    return run("skfsim", args);
}

QString sql(const QString &statement)
{
    // The daemon may be writing the row at this very moment: wait for its lock.
    const Result result = run("sqlite3", {"-cmd", ".timeout 15000", kTesselDb, statement});
    // A sqlite3 failure marks the test as failed but lets it go on, and the caller gets whatever
    // sqlite3 printed, possibly an empty string.
    if (result.exitCode != 0)
        ADD_FAILURE() << "sqlite3 failed on \"" << statement.toStdString() << "\": " << result.err.toStdString();
    return QString::fromUtf8(result.out).trimmed();
}

QByteArray machineArch()
{
    const Result result = run("arch", {});
    // A failing `arch` gives an empty array, never its partial output.
    return result.exitCode == 0 ? result.out.trimmed() : QByteArray();
}

} // namespace ukeytest
