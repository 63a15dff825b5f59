// The USB devices plugged in, as /sys/bus/usb/devices shows them, and what
// their interfaces make them: whether one could be a token, whether it may
// not be given to the token library (a keyboard, a hub, storage, a network
// adapter), and whether the udev rule has given it to the library's group.
// ukeyctl grant-device and doctor's token check read them.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace ukeyctl {

struct UsbDevice {
    QString sysName;              // "1-3.2"
    QString path;                 // its directory in /sys/devices
    QString vendor, product;      // "096e", "0702", lower-case as the kernel shows them
    QString name;                 // its product string; may be empty
    int bus = 0, device = 0;      // /dev/bus/usb/BBB/DDD
    int deviceClass = 0;          // bDeviceClass
    QStringList interfaces;       // "CCSSPP" each, in hexadecimal
    bool hasNetInterface = false; // the kernel made a network interface of one

    QString ids() const { return vendor + QLatin1Char(':') + product; }
    QString node() const; // "/dev/bus/usb/001/004"
};

// The kinds of interface a token never has: each makes a device one the
// token library must not be given without the administrator's word.
enum class Forbidden { None, Keyboard, Hub, Storage, Network };

// Every USB device in /sys/bus/usb/devices, the root hubs included.
std::vector<UsbDevice> usbDevices();

// The first of the reasons a device is not to be given to the token library.
Forbidden forbiddenKind(const UsbDevice &device);

// A device that could be a token: an interface that is vendor-specific, a
// smart-card reader's (CCID) or a HID one other than a keyboard or a mouse,
// and none of a hub, storage, a network adapter, audio, video, wireless or a
// printer.
bool couldBeToken(const UsbDevice &device);

// Whether its device node belongs to the token library's group now.
bool grantedToTokenLibrary(const UsbDevice &device);

// "1234:abcd" from "1234:ABCD"; false unless it is two groups of four
// hexadecimal digits.
bool parseUsbIds(const QString &text, QString &vendor, QString &product);

} // namespace ukeyctl
