#include "host/presence_record.h"

#include "host/driver_utils.h"
#include "host/journal.h"
#include "host/paths.h"

#include <algorithm>

PresenceRecorder::PresenceRecorder(QObject *parent)
    : QObject(parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PresenceRecorder::attempt);
}

void PresenceRecorder::record(bool present)
{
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
        failedTries_ = 0;
        return;
    }
    if (!update.locked) {
        presenceNotRecorded(update.failure); // tried again at the next change of presence
        failedTries_ = 0;
        return;
    }
    if (failedTries_++ == 0) {
        failingFor_.start();
        presenceNotRecorded(update.failure + QLatin1String(journal_lines::kTryingAgain)
                            + QStringLiteral("%1 s").arg(kGiveUpMs / 1000));
    }
    if (failingFor_.elapsed() >= kGiveUpMs) {
        presenceNotRecorded(
            QStringLiteral("%1 stayed locked for %2 s; the next change of the token's presence tries again")
                .arg(QLatin1String(paths::kFrameworkDatabase))
                .arg(kGiveUpMs / 1000));
        failedTries_ = 0;
        return;
    }
    retry_.start(nextRetryMs());
}

int PresenceRecorder::nextRetryMs() const
{
    const int doublings = std::min(failedTries_ - 1, 5);
    return std::min(kFirstRetryMs << doublings, kLongestRetryMs);
}
