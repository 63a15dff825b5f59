// What a command ends with: the exit status and the one line that says why.
#pragma once

#include <QString>

namespace ukeyctl {

enum ExitStatus {
    ExitSuccess = 0,
    ExitFailed = 1,      // refused or failed: no token, wrong password, bus policy, ...
    ExitUsage = 2,       // the command line is wrong; nothing was asked of the daemon
    ExitUnreachable = 3, // daemon not running, or no answer within the timeout
    ExitLocked = 4,      // verify: the token's PIN for the user is locked
};

struct Outcome {
    ExitStatus status = ExitSuccess;
    QString message; // printed on standard output on success, on standard error otherwise

    static Outcome success(const QString &message = {}) { return {ExitSuccess, message}; }
    static Outcome failed(const QString &message) { return {ExitFailed, message}; }
    static Outcome usage(const QString &message) { return {ExitUsage, message}; }
    static Outcome unreachable(const QString &message) { return {ExitUnreachable, message}; }

    bool ok() const { return status == ExitSuccess; }
};

} // namespace ukeyctl
