// ukeyctl's command line: one command, its operand and the options.
#pragma once

#include "outcome.h"

#include <QString>
#include <QStringList>

namespace ukeyctl {

struct Invocation {
    QString command;         // empty with --help or --version alone
    QString user;            // the USER operand of the commands that take one
    QString vendor, product; // grant-device's VVVV:PPPP, in lower case
    int timeoutMs = 30000;   // --timeout SECONDS
    bool passwordStdin = false;
    bool yes = false;
    bool verbose = false;
    bool json = false;   // doctor --json, check-library --json
    QString library;     // check-library --library PATH
    bool remove = false; // grant-device --remove
    bool force = false;  // grant-device --force
    bool help = false;
    bool version = false;
};

// Reads the arguments (without the program name). A usage outcome names the
// problem; the invocation is then not to be run.
Outcome parseCommandLine(const QStringList &arguments, Invocation &invocation);

// The general help, or a command's help.
QString helpText(const QString &commandName);

} // namespace ukeyctl
