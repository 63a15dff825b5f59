// The framework database's row, updated from the event loop, with retries spaced ever wider while the database is
// locked.
#include "host/presence_record.h"

#include "host/driver_utils.h"
#include "host/journal.h"
#include "host/paths.h"

#include <algorithm>
#include <stdlib.h>

namespace {

// How long one presence state is tried. Tests shorten it
// (UKEY_TEST_PRESENCE_GIVE_UP_MS) so that a lock held across a whole window
// does not cost minutes.
int giveUpMs()
{
    static const int bound = [] {
        const char *test = getenv("UKEY_TEST_PRESENCE_GIVE_UP_MS");
        const long long asked = test ? atoll(test) : 0;
        return asked > 0 && asked < PresenceRecorder::kGiveUpMs ? int(asked) : PresenceRecorder::kGiveUpMs;
    }();
    return bound;
}

QString giveUpText()
{
    return QString::number(giveUpMs() / 1000.0) + QStringLiteral(" s");
}

} // namespace

PresenceRecorder::PresenceRecorder(QObject *parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PresenceRecorder::attempt);
}

void PresenceRecorder::record(bool present)
{
    if (present != present_)
        stateTries_ = 0; // its window begins at its own first failure
    present_ = present;
    retry_.stop();
    attempt();
}

void PresenceRecorder::attempt()
{
    const RowUpdate update = DriverUtils::instance()->updateDeviceStatus(present_, DriverUtils::kLookLockWaitMs);
    if (update.done) {
        if (failedTries_ > 0)
            journalLine(QLatin1String(journal_lines::kPresenceRecorded)
                        + QStringLiteral("dev_info in %1 says %2, at try %3")
                              .arg(QLatin1String(paths::kFrameworkDatabase))
                              .arg(present_ ? 1 : 0)
                              .arg(failedTries_ + 1));
        return endRetries();
    }
    if (!update.locked) {
        presenceNotRecorded(update.failure); // tried again at the next change of presence
        return endRetries();
    }
    if (failedTries_++ == 0)
        presenceNotRecorded(update.failure + QLatin1String(journal_lines::kTryingAgain) + giveUpText());
    if (stateTries_++ == 0)
        failingFor_.start();
    if (failingFor_.elapsed() >= giveUpMs()) {
        presenceNotRecorded(
            QStringLiteral("%1 stayed locked for %2; the next change of the token's presence tries again")
                .arg(QLatin1String(paths::kFrameworkDatabase), giveUpText()));
        return endRetries();
    }
    retry_.start(nextRetryMs());
}

void PresenceRecorder::endRetries()
{
    failedTries_ = 0;
    stateTries_ = 0;
}

int PresenceRecorder::nextRetryMs() const
{
    const int doublings = std::min(stateTries_ - 1, 5);
    return std::min(kFirstRetryMs << doublings, kLongestRetryMs);
}
