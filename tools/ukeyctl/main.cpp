// ukeyctl: enrol, verify, list and delete UKey enrolments through the driver
// daemon on the system bus, the way the host authentication framework does.
#include "check_library/check_library.h"
#include "command_line.h"
#include "commands.h"
#include "driver_client.h"
#include "language.h"
#include "texts.h"
#include "doctor/token_probe.h"

#include <QCoreApplication>

#include <stdio.h>
#include <string.h>

using namespace ukeyctl;

namespace {

int report(const Outcome &outcome)
{
    if (!outcome.message.isEmpty()) {
        FILE *stream = outcome.ok() ? stdout : stderr;
        fprintf(stream, "%s%s\n", outcome.ok() ? "" : "ukeyctl: ", outcome.message.toLocal8Bit().constData());
    }
    if (outcome.status == ExitUsage)
        fprintf(stderr, "%s\n", UsageText::tr("Try 'ukeyctl --help'.").toLocal8Bit().constData());
    return outcome.status;
}

} // namespace

int main(int argc, char *argv[])
{
    // doctor's test-load of the token library, in a child of its own; it may
    // enter the daemon's namespaces, which needs a single thread: no Qt yet.
    if (argc > 1 && strcmp(argv[1], kTokenProbeOption) == 0)
        return runTokenProbeChild(argc, argv);
    // check-library's calls, in a child of their own (fenced_library.h).
    if (argc > 1 && strcmp(argv[1], kCheckLibraryChildOption) == 0)
        return runCheckLibraryChild(argc, argv);
    QCoreApplication app(argc, argv);
    Translation translation;
    translation.install(app);
    Invocation invocation;
    const Outcome parsed = parseCommandLine(app.arguments().mid(1), invocation);
    if (!parsed.ok())
        return report(parsed);
    // What programs read is English whatever the locale.
    if (invocation.json)
        translation.useEnglish();
    if (invocation.help) {
        fputs(helpText(invocation.command).toLocal8Bit().constData(), stdout);
        return ExitSuccess;
    }
    if (invocation.version) {
        printf("ukeyctl %s\n"
               "Copyright (c) 2026 The lirn-ukey-driver-vevovo developers; MIT License\n",
               UKEYCTL_VERSION);
        return ExitSuccess;
    }

    const Command *command = findCommand(invocation.command);
    // Its exit status is its verdict (2: does not work), never a usage error.
    if (command->runOnHost == runCheckLibrary) {
        const Outcome checked = runCheckLibrary(invocation);
        if (!checked.message.isEmpty())
            fprintf(stderr, "ukeyctl: %s\n", checked.message.toLocal8Bit().constData());
        return checked.status;
    }
    if (command->runOnHost)
        return report(command->runOnHost(invocation));
    DriverClient client(invocation.timeoutMs, invocation.verbose);
    const Outcome connected = client.connectToBus();
    if (!connected.ok())
        return report(connected);
    return report(command->run(client, invocation));
}
