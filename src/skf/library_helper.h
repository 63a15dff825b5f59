// The process that holds the vendor's token library (lirn-ukey-skf-helper):
// started, asked and, when it fails, stopped by the daemon. The daemon never
// maps the library itself. Every exchange is bounded; a helper that stalls,
// dies or answers out of form is killed and reaped, one journal line says
// what happened, and the next call starts a new one, unless helpers failed
// too often lately (then no helper for a while, and every call fails at once).
#pragma once

#include "skf/skf.h"
#include "skf/wire.h"

#include <functional>
#include <stdint.h>
#include <string>
#include <sys/types.h>

namespace skf {

// How long one token call, or the library's loading, may take. Real tokens
// take a few seconds to create an application; a caller on the bus gives up
// after 25 s.
constexpr int kCallBoundSeconds = 15;
// So many failures within the window stop new helpers for the back-off.
constexpr int kFailuresBeforeBackOff = 3;
constexpr int kFailureWindowSeconds = 300;
constexpr int kBackOffSeconds = 300;

// What a call answers without a helper to ask. A library found built for a
// 64-bit ULONG is not asked again until the daemon restarts: every call
// fails at once with kNoLibraryCall, the one that found it too.
constexpr ULONG kStalledCall = SAR_TIMEOUTERR;         // did not return within the bound
constexpr ULONG kFailedCall = SAR_FAIL;                // the helper died or answered out of form
constexpr ULONG kNoLibraryCall = SAR_NOTINITIALIZEERR; // no helper may be started now

// What the helper said once it had loaded the library (or failed to).
struct HelperHello {
    bool loaded = false;
    std::string loadError;
    uint64_t libraryHandle = 0;
    std::string missing; // ", "-separated, in lookup order
    std::string confinement;
    std::string unconfined;
};

// Starts the helper for the library at path and waits, within the bound,
// for its Hello. False when there is no helper: it could not be started, or
// it died or stalled while loading (a journal line says which).
bool startLibraryHelper(const std::string &path, HelperHello *hello);

// Stops the helper (a library the daemon will not use).
void stopLibraryHelper();

// A helper may write outside /dev/bus/usb only the token nodes present when
// it started (skf/token_nodes.h): when they changed (a HID token plugged in,
// a node tagged), an idle helper is let go, and the next
// call starts one that may write the new ones. Idle: the daemon holds none
// of its handles.
void renewHelperForNewTokenNodes();

// From now on a call after a failure starts a new helper; until then (the
// start-up sequence) it fails at once.
void allowHelperRestarts();

// Runs, inside the call that met it, after each failure of the helper: the
// helper is gone, the handles it gave are void.
void onLibraryFailure(std::function<void()> handler);

// Runs, inside the call that needed it, once a helper has replaced one that
// failed: the library answers again.
void onHelperReplaced(std::function<void()> handler);

// One request, for the entry point named, and its reply. False when there
// is no reply; *failure then holds the code the call answers.
bool exchange(const char *entryPoint, const wire::Writer &request, wire::Reader **reply, ULONG *failure);

// The reply did not have the request's form: the call fails, the helper is
// stopped. Returns the code the call answers.
ULONG malformedReply(const char *entryPoint);

// Whether the last call has the library's own answer: false when there was
// no helper to ask, or it stalled, died, answered out of form, or found the
// library built for a 64-bit ULONG. A caller tries again only after an
// answer of the library's.
bool lastCallAnswered();

// The library the helper loads, and the helper's process (-1: none now).
const std::string &libraryPath();
pid_t helperProcess();

// Handles the daemon holds: the helper's number, tagged with the helper that
// gave it, so that a handle of a helper gone is refused at once.
HANDLE daemonHandle(uint64_t helperNumber);
// False for a handle of another helper than the running one.
bool helperNumber(HANDLE handle, uint64_t *number);

} // namespace skf
