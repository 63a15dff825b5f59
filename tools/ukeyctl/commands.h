// ukeyctl's commands: what each one asks of the daemon and how it reports.
#pragma once

#include "command_line.h"
#include "outcome.h"

#include <vector>

namespace ukeyctl {

class DriverClient;

// Command-specific options, as bits.
enum CommandOption : unsigned {
    NoOption = 0,
    PasswordStdinOption = 1u << 0, // --password-stdin
    YesOption = 1u << 1,           // --yes
    JsonOption = 1u << 2,          // --json
    LibraryOption = 1u << 3,       // --library PATH
    RemoveOption = 1u << 4,        // --remove
    ForceOption = 1u << 5,         // --force
};

struct Command {
    const char *name;
    const char *operand; // "USER", "VVVV:PPPP", or nullptr when the command takes none
    unsigned options;    // CommandOption bits it accepts
    const char *summary; // one line for the command list (English; the help translates it)
    const char *details; // the rest of its --help
    Outcome (*run)(DriverClient &client, const Invocation &invocation);
    // Instead of run, for a command that does not go through the daemon.
    Outcome (*runOnHost)(const Invocation &invocation) = nullptr;
    // The catalog's context of summary and details.
    const char *textContext = "usage";
};

// The commands in the order of the help text.
const std::vector<Command> &allCommands();
// nullptr for an unknown name.
const Command *findCommand(const QString &name);

} // namespace ukeyctl
