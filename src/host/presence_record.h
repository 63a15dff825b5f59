// Records the token's presence in the framework's database. The framework may
// hold its database locked for a while (across a plug, for instance): the
// update then never waits long on the event loop but is tried again, later
// and later, until the row matches the token or a newer look takes over.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class PresenceRecorder : public QObject
{
    Q_OBJECT

public:
    // Tries again after 250 ms, then twice as long each time up to 8 s, for
    // up to 2 minutes; a newer presence state starts afresh, with 2 minutes
    // of its own.
    static constexpr int kFirstRetryMs = 250;
    static constexpr int kLongestRetryMs = 8000;
    static constexpr int kGiveUpMs = 120000;

    explicit PresenceRecorder(QObject *parent);

    // Writes the presence now; what a retry still pending would have written
    // is superseded.
    void record(bool present);

private:
    void attempt();
    int nextRetryMs() const;
    void endRetries();

    QTimer retry_;
    bool present_ = false;
    int failedTries_ = 0;      // since the last success; the first failure is logged
    int stateTries_ = 0;       // failed tries to write present_: they set the pace
    QElapsedTimer failingFor_; // since the first of them
};
