// Follows the host's USB devices coming and going, through udev's device
// events, on the event loop: no thread, no polling, and no wake-up at all while
// nothing is plugged in or out.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

struct udev;
struct udev_monitor;

class PresenceMonitor : public QObject
{
    Q_OBJECT

public:
    // The first event after a quiet time is looked at at once. The events of
    // the burst that follows it (a hub, a token enumerating again) are one
    // more look, this long after the burst's last event, and at most
    // kLongestBurstMs after its first.
    static constexpr int kCoalesceMs = 100;
    static constexpr int kLongestBurstMs = 500;
    // A token that the token library lists only a moment after its event is
    // caught by one more look this long after the first.
    static constexpr int kSettleMs = 1000;

    explicit PresenceMonitor(QObject *parent);
    ~PresenceMonitor() override;

    // Subscribes to udev's events of USB devices. False, with the reason in
    // words, when there is no udev to listen to (a container) or no monitor
    // can be made; nothing is then watched.
    bool start(QString *whyNot);

signals:
    // The token presence is worth another look.
    void lookAgain();

private:
    struct UdevUnref {
        void operator()(udev *handle) const;
        void operator()(udev_monitor *handle) const;
    };

    void readEvents();
    void coalesced();

    std::unique_ptr<udev, UdevUnref> udev_;
    std::unique_ptr<udev_monitor, UdevUnref> monitor_;
    QTimer coalesce_;
    QElapsedTimer burst_;     // since the first event of the burst
    QElapsedTimer lastEvent_; // quiet: no event for kCoalesceMs
    bool eventsSinceLook_ = false;
    QTimer settle_;
};
