// The token library tried the way the daemon meets it: loaded in
// lirn-ukey-skf-helper, started through the daemon's own start-up by a child
// process of ukeyctl with a deadline (fenced_library.h: under the unit's
// sandbox where systemd runs, else under the unit's memory protection and in
// the daemon's namespaces), its entry points looked up, and, when it has
// those the daemon calls, its tokens and the first token's applications
// listed, and the tries left of each application's user PIN read. Only
// reads: the calls made are SKF_EnumDev, SKF_ConnectDev, SKF_EnumApplication,
// SKF_OpenApplication, SKF_GetPINInfo, SKF_CloseApplication and
// SKF_DisConnectDev, none of which changes the token or spends a try. A
// library that stalls or crashes takes only the helper, or the child, with
// it. Only root starts it.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <sys/types.h>
#include <vector>

namespace ukeyctl {

// The hidden command line of the child: `ukeyctl --token-probe ...`.
constexpr char kTokenProbeOption[] = "--token-probe";
// Runs the child's side; returns its exit status.
int runTokenProbeChild(int argc, char **argv);

struct ProbeRequest {
    QString library;
    bool denyWriteExecute = true; // as MemoryDenyWriteExecute=yes
    pid_t daemonPid = 0;          // when the daemon runs: the child enters its namespaces
};

// The user PIN of an application, as SKF_GetPINInfo tells it.
struct PinState {
    std::string application;
    bool read = false; // the figures are the library's
    QString failure;   // why they could not be read
    unsigned maxTries = 0;
    unsigned triesLeft = 0;
    bool locked() const { return read && triesLeft == 0; }
};

// What the library says about the tokens and the first token's applications
// (the daemon always works with the first token).
struct TokenSurvey {
    QString failure; // why the tokens could not be listed; empty when they were
    std::vector<std::string> tokens;
    QString applicationsFailure; // why the applications could not be listed
    std::vector<std::string> applications;
    std::vector<PinState> pins; // of the applications whose PIN was asked for, in their order
    bool applicationsListed() const { return failure.isEmpty() && !tokens.empty() && applicationsFailure.isEmpty(); }
};

struct ProbeResult {
    // The child did not finish ("did not return within 10 s", "crashed (signal
    // 11)", ...); empty when it did. In an entry point the failure is also the
    // token survey's, under that entry point's name.
    QString failure;
    QString stalledIn;  // where it was then: "dlopen", an entry point, or empty
    QString setup;      // why the unit's confinement could not be reproduced; empty when it was
    QString protection; // how writable executable memory was refused ("" when allowed)
    QString walls;      // the token library helper's walls, as they held the child
    QString unconfined; // those walls that could not be applied, and why
    bool loaded = false;
    QString loadError;   // the dynamic loader's words when not loaded
    QStringList missing; // entry points the daemon looks up and the library lacks, in lookup order
    bool listed = false; // whether the tokens were asked for (the library is usable)
    QString wideUlong;   // the entry point that wrote 8 bytes through a ULONG pointer, if one did
    TokenSurvey tokens;

    QStringList missingCalled() const; // those of missing that the daemon calls
    bool failedInLoading() const { return !failure.isEmpty() && !stalledIn.startsWith(QLatin1String("SKF_")); }
    // Loaded, nothing the daemon calls is missing, and built for this
    // system's 32-bit ULONG: the daemon uses it.
    bool usable() const { return loaded && missingCalled().isEmpty() && wideUlong.isEmpty(); }
};

// How long the child may take, and how long the whole test-load may take,
// killing and reaping a child that overran included: well under ukeyctl's own
// 30 s.
constexpr int kProbeDeadlineMs = 10000;
constexpr int kProbeBoundMs = 15000;

ProbeResult probeTokenLibrary(const ProbeRequest &request);

} // namespace ukeyctl
