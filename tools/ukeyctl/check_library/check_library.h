// ukeyctl check-library: a token library qualified with a real token, call
// by call, before it ships. In the fenced child (fenced_library.h) it makes
// every call the driver makes, on a scratch application of its own that it
// deletes on every way out; ukeyctl reads the child's report and says, in the
// administrator's language or as JSON, each call's code and time, the quirks
// the driver meets and the verdict.
#pragma once

#include "../command_line.h" // by its path, for lupdate
#include "../outcome.h"

#include <QCoreApplication>

namespace ukeyctl {

// What check-library says to a person.
struct CheckLibraryText {
    Q_DECLARE_TR_FUNCTIONS(check_library)
};

// The hidden command line of the child: `ukeyctl --check-library-child
// --library PATH`.
constexpr char kCheckLibraryChildOption[] = "--check-library-child";
// Runs the child's side; returns its exit status.
int runCheckLibraryChild(int argc, char **argv);

// The verdicts, as exit statuses.
enum CheckVerdict {
    CheckWorks = 0,
    CheckWorksWithQuirks = 1,
    CheckDoesNotWork = 2,
    CheckCannotRun = 3, // no library, no token, a busy token, not root
};

// ukeyctl check-library [--library PATH] [--json] [--yes].
Outcome runCheckLibrary(const Invocation &invocation);

} // namespace ukeyctl
