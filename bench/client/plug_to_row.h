// Plug to row: from the udev message of a token plugged in to the framework's
// row saying 1, beside the steps such a look needs at the least, measured in
// the same rounds: one token count, one presence-marker child, one row update.
// And, taking turns with it, a token that the library lists only
// kListingDelayMs after its message: from its listing to the row saying 1.
#pragma once

#include "stats.h"
#include "token_replay.h"

#include <QDBusConnection>

namespace bench {

// How long after its plug the slow token is listed (`skfsim plug --delay`).
inline constexpr int kListingDelayMs = 2000;

struct PlugToRowResult {
    Samples plugToRow;       // µs, from the message sent to the row's commit
    Samples tokenCount;      // µs, SKF_EnumDev through the replay
    Samples markerChild;     // µs, `/bin/bash -c "touch MARKER"` as the daemon runs it
    Samples rowUpdate;       // µs, the daemon's own update of its row, 0 to 1
    Samples listedToRow;     // µs, the slow token: from its listing to the row's commit
    int listedNeverSeen = 0; // rounds in which its row never said 1
};

PlugToRowResult measurePlugToRow(const QDBusConnection &bus, TokenReplay &replay, const QString &logDir, int rounds);

} // namespace bench
