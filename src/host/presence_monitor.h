// Follows the host's USB devices coming and going, through udev's device
// events, on the event loop: no thread, no polling, and no wake-up at all while
// nothing is plugged in or out.
#pragma once

#include <QDeadlineTimer>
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
    // A token that its library lists only a while after its device was added
    // (a reader behind pcscd powering the card, usb-storage's settle delay, a
    // slow hub) is caught by the looks of a window: one every kWindowLookMs,
    // until a look sees the token count change, a device is removed, or
    // kWindowMs have passed since the last device was added.
    static constexpr int kWindowLookMs = 1000;
    static constexpr int kWindowMs = 10000;

    explicit PresenceMonitor(QObject *parent);
    ~PresenceMonitor() override;

    // Subscribes to udev's events of USB devices. False, with the reason in
    // words, when there is no udev to listen to (a container) or no monitor
    // can be made; nothing is then watched.
    bool start(QString *whyNot);

    // Told after every look at the token, whatever asked for it: whether the
    // count of tokens changed, and how long the look took. Time spent looking
    // in the middle of a burst is no quiet time.
    void looked(bool countChanged, qint64 tookMs);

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
    void closeWindow();

    std::unique_ptr<udev, UdevUnref> udev_;
    std::unique_ptr<udev_monitor, UdevUnref> monitor_;
    QTimer coalesce_;
    QElapsedTimer burst_;     // since the first event of the burst
    QElapsedTimer lastEvent_; // quiet: no event for kCoalesceMs (looks aside)
    bool eventsSinceLook_ = false;
    QTimer windowLook_;
    QDeadlineTimer windowEnd_; // expired: no window open
};
