// The udev monitor of USB devices on the event loop: events coalesced into looks, and the window of looks after a
// device is added.
#include "host/presence_monitor.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <linux/netlink.h>

namespace {
const char kSubsystem[] = "usb";
const char kDeviceType[] = "usb_device";

// udev's monitor binds to no group at all where udev does not run (no
// /run/udev/control): it then reports success and never hears anything.
bool subscribedToAGroup(int fd)
{
    sockaddr_nl address = {};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 && address.nl_groups != 0;
}

QString lastError(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
}
} // namespace

void PresenceMonitor::UdevUnref::operator()(udev *handle) const
{
    udev_unref(handle);
}

void PresenceMonitor::UdevUnref::operator()(udev_monitor *handle) const
{
    udev_monitor_unref(handle);
}

PresenceMonitor::PresenceMonitor(QObject *parent) : QObject(parent), windowEnd_(0) // expired: no window yet
{
    coalesce_.setSingleShot(true);
    coalesce_.setInterval(kCoalesceMs);
    windowLook_.setSingleShot(true);
    windowLook_.setTimerType(Qt::PreciseTimer); // never early: at most one look a second
    connect(&coalesce_, &QTimer::timeout, this, &PresenceMonitor::coalesced);
    connect(&windowLook_, &QTimer::timeout, this, &PresenceMonitor::lookAgain);
}

PresenceMonitor::~PresenceMonitor() = default;

bool PresenceMonitor::start(QString *whyNot)
{
    udev_.reset(udev_new());
    if (!udev_) {
        *whyNot = lastError("cannot use udev");
        return false;
    }
    monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor_) {
        *whyNot = lastError("cannot make a udev monitor");
        return false;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), kSubsystem, kDeviceType) < 0
        || udev_monitor_enable_receiving(monitor_.get()) < 0) {
        *whyNot = lastError("cannot listen to udev");
        monitor_.reset();
        return false;
    }
    const int fd = udev_monitor_get_fd(monitor_.get());
    if (!subscribedToAGroup(fd)) {
        *whyNot = QStringLiteral("udev is not running");
        monitor_.reset();
        return false;
    }
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &PresenceMonitor::readEvents);
    return true;
}

// Takes every message waiting; the monitor's filter already dropped those of
// other devices, so each device read is a USB device added, removed or changed.
// (A receive buffer that overflowed is full of such messages: they still make
// the look happen.) Of a device added then removed, or removed then added, in
// one read, the later event counts for the window.
void PresenceMonitor::readEvents()
{
    bool usbDevice = false;
    enum { Neither, Added, Removed } lastChange = Neither;
    while (udev_device *device = udev_monitor_receive_device(monitor_.get())) {
        usbDevice = true;
        const char *action = udev_device_get_action(device);
        if (action && strcmp(action, "add") == 0)
            lastChange = Added;
        else if (action && strcmp(action, "remove") == 0)
            lastChange = Removed;
        udev_device_unref(device);
    }
    if (!usbDevice)
        return;
    if (lastChange == Added)
        windowEnd_.setRemainingTime(kWindowMs, Qt::PreciseTimer);
    else if (lastChange == Removed)
        closeWindow();
    const bool quiet = !lastEvent_.isValid() || lastEvent_.elapsed() >= kCoalesceMs;
    lastEvent_.start();
    if (quiet) {
        // A token plugged in is looked at without delay.
        burst_.start();
        coalesce_.start();
        eventsSinceLook_ = false;
        emit lookAgain();
        return;
    }
    eventsSinceLook_ = true;
    if (!coalesce_.isActive()) {
        burst_.start(); // a burst that goes on past its look: the next part of it
        coalesce_.start();
    } else if (burst_.elapsed() < kLongestBurstMs - kCoalesceMs) {
        coalesce_.start(); // restarted: the look waits for the burst to end
    }
}

void PresenceMonitor::coalesced()
{
    if (!eventsSinceLook_)
        return;
    eventsSinceLook_ = false;
    emit lookAgain();
}

// A look that saw the count change ends the window: the library has caught
// up. Otherwise the window's next look comes a second after this one began,
// the last one at or after the window's end, so that a token listed just
// before the end is still seen.
void PresenceMonitor::looked(bool countChanged, qint64 tookMs)
{
    // Events that came while the daemon looked were read only now; if the
    // last one before came within a quiet time of the look's start, they are
    // the same burst, however long the look took.
    if (lastEvent_.isValid() && lastEvent_.elapsed() - tookMs < kCoalesceMs)
        lastEvent_.start();
    if (countChanged || windowEnd_.hasExpired()) {
        closeWindow();
        return;
    }
    windowLook_.start(int(qBound<qint64>(0, kWindowLookMs - tookMs, kWindowLookMs)));
}

void PresenceMonitor::closeWindow()
{
    windowEnd_ = QDeadlineTimer(0);
    windowLook_.stop();
}
