// Reads /sys/bus/usb/devices: a device's directory holds idVendor,
// idProduct, product, busnum, devnum and bDeviceClass, and a directory per
// interface of its active configuration ("1-3:1.0") with bInterfaceClass,
// bInterfaceSubClass and bInterfaceProtocol, and "net" beneath it when the
// kernel made a network interface of it.
#include "usb_devices.h"

#include "skf/token_nodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace ukeyctl {
namespace {

const QString kUsbDevices = QStringLiteral("/sys/bus/usb/devices");
// Sysfs attributes are short; a longer one is not the kernel's.
constexpr qint64 kAttributeBytes = 256;

QString attribute(const QString &directory, const char *name)
{
    QFile file(directory + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(kAttributeBytes)).trimmed();
}

int hexAttribute(const QString &directory, const char *name)
{
    bool ok = false;
    const int value = attribute(directory, name).toInt(&ok, 16);
    return ok ? value : -1;
}

// A product string is the device's to choose: only printable characters
// and at most 64 of them are shown.
QString printable(const QString &text)
{
    QString shown;
    for (const QChar c : text.left(64))
        shown += c.isPrint() ? c : QLatin1Char('?');
    return shown;
}

int interfaceClass(const QString &interface)
{
    return interface.left(2).toInt(nullptr, 16);
}

bool hasInterface(const UsbDevice &device, const QString &pattern)
{
    const QRegularExpression match(QRegularExpression::anchoredPattern(pattern));
    for (const QString &interface : device.interfaces)
        if (match.match(interface).hasMatch())
            return true;
    return false;
}

} // namespace

QString UsbDevice::node() const
{
    return QStringLiteral("%1/%2/%3")
        .arg(QLatin1String(skf::kUsbDeviceNodes))
        .arg(bus, 3, 10, QLatin1Char('0'))
        .arg(device, 3, 10, QLatin1Char('0'));
}

std::vector<UsbDevice> usbDevices()
{
    std::vector<UsbDevice> devices;
    const QDir directory(kUsbDevices);
    for (const QString &entry : directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.contains(QLatin1Char(':')))
            continue; // an interface
        UsbDevice device;
        device.sysName = entry;
        device.path = QFileInfo(directory.filePath(entry)).canonicalFilePath();
        const QString path = directory.filePath(entry);
        device.vendor = attribute(path, "idVendor").toLower();
        device.product = attribute(path, "idProduct").toLower();
        if (device.vendor.isEmpty() || device.product.isEmpty())
            continue;
        device.name = printable(attribute(path, "product"));
        device.bus = attribute(path, "busnum").toInt();
        device.device = attribute(path, "devnum").toInt();
        device.deviceClass = hexAttribute(path, "bDeviceClass");
        const QDir own(path);
        for (const QString &name : own.entryList({entry + QStringLiteral(":*")}, QDir::Dirs, QDir::Name)) {
            const QString interface = own.filePath(name);
            const int klass = hexAttribute(interface, "bInterfaceClass");
            const int subclass = hexAttribute(interface, "bInterfaceSubClass");
            const int protocol = hexAttribute(interface, "bInterfaceProtocol");
            if (klass < 0 || subclass < 0 || protocol < 0)
                continue;
            device.interfaces << QStringLiteral("%1%2%3")
                                     .arg(klass, 2, 16, QLatin1Char('0'))
                                     .arg(subclass, 2, 16, QLatin1Char('0'))
                                     .arg(protocol, 2, 16, QLatin1Char('0'));
            if (QFileInfo(interface + QStringLiteral("/net")).isDir())
                device.hasNetInterface = true;
        }
        devices.push_back(device);
    }
    return devices;
}

Forbidden forbiddenKind(const UsbDevice &device)
{
    if (hasInterface(device, QStringLiteral("030101")))
        return Forbidden::Keyboard;
    if (device.deviceClass == 0x09 || hasInterface(device, QStringLiteral("09....")))
        return Forbidden::Hub;
    if (hasInterface(device, QStringLiteral("08....")))
        return Forbidden::Storage;
    // CDC control and data, wireless (Bluetooth, RNDIS), RNDIS as a
    // miscellaneous function, or a network interface the kernel made.
    if (device.hasNetInterface || hasInterface(device, QStringLiteral("02....|0a....|e0....|ef0401")))
        return Forbidden::Network;
    return Forbidden::None;
}

bool couldBeToken(const UsbDevice &device)
{
    if (forbiddenKind(device) != Forbidden::None)
        return false;
    if (hasInterface(device, QStringLiteral("030102")))
        return false; // a mouse
    bool tokenLike = false;
    for (const QString &interface : device.interfaces) {
        switch (interfaceClass(interface)) {
        case 0x01: // audio
        case 0x07: // printer
        case 0x0e: // video
        case 0x10: // audio and video
            return false;
        case 0xff: // vendor-specific
        case 0x0b: // smart-card reader
        case 0x03: // HID, not a keyboard (above)
            tokenLike = true;
            break;
        default: break;
        }
    }
    return tokenLike;
}

bool grantedToTokenLibrary(const UsbDevice &device)
{
    gid_t group;
    struct stat node;
    return skf::helperGroup(group) && ::stat(QFile::encodeName(device.node()).constData(), &node) == 0
           && node.st_gid == group;
}

bool parseUsbIds(const QString &text, QString &vendor, QString &product)
{
    static const QRegularExpression ids(QStringLiteral("^([0-9A-Fa-f]{4}):([0-9A-Fa-f]{4})$"));
    const QRegularExpressionMatch match = ids.match(text);
    if (!match.hasMatch())
        return false;
    vendor = match.captured(1).toLower();
    product = match.captured(2).toLower();
    return true;
}

} // namespace ukeyctl
