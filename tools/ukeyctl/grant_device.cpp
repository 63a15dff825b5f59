// ukeyctl grant-device VVVV:PPPP [--remove] [--force]: writes (or takes away)
// the line that tags a USB device as a token in the administrator's udev
// rules file, has udev read its rules again and applies them to the devices
// of those ids that are plugged in. The trigger's event is also what makes the
// daemon look for tokens again. A device with a keyboard, hub, storage or
// network interface is refused unless --force: its nodes would let the token
// library read keys, reset ports, read disks or send packets.
#include "grant_device.h"

#include "texts.h"
#include "usb_devices.h"

#include "skf/token_nodes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ukeyctl {
namespace {

// Each udevadm wait, to start and to finish, gets up to this long; a run that does not finish in
// time is killed.
constexpr int kUdevadmTimeoutMs = 30000;
// 1,048,576 bytes: readLines reads one byte past it, so a file of exactly 1 MiB passes and one of
// 1,048,577 bytes is refused.
constexpr qint64 kRulesFileBytes = 1 << 20;

// A grant and a removal find the line only when it matches tokenTagLine's output exactly, tag
// included.
const char kTag[] = "lirn_ukey_token";

// Used only when the file is absent or empty; runGrantDevice splits it with empty pieces skipped,
// so its final newline adds no blank line.
QString header()
{
    return QStringLiteral("# USB devices given to the token library's group (lirn-ukey-skf) as tokens:\n"
                          "# the administrator's file, which `ukeyctl grant-device VVVV:PPPP` and\n"
                          "# `ukeyctl grant-device --remove VVVV:PPPP` change. A tag reaches every node\n"
                          "# beneath the device; see 60-lirn-ukey-driver-vevovo.rules.\n");
}

// The device shows as its ids alone when it has no name, otherwise as the ids followed by the name
// in quotes; Forbidden::None gives an empty text, and runGrantDevice never passes it.
QString forbiddenText(const UsbDevice &device, Forbidden kind)
{
    const QString name =
        device.name.isEmpty() ? device.ids() : device.ids() + QStringLiteral(" \"") + device.name + QLatin1Char('"');
    switch (kind) {
    case Forbidden::Keyboard:
        return GrantText::tr("%1 has a keyboard interface: the token library could read what is typed; nodes of a "
                             "boot keyboard never join the group, whatever the tag")
            .arg(name);
    case Forbidden::Hub:
        return GrantText::tr("%1 is a hub: the token library could reset or power off its ports and every device "
                             "behind them")
            .arg(name);
    case Forbidden::Storage:
        return GrantText::tr("%1 has a storage interface: the token library could read and write the disk's blocks")
            .arg(name);
    case Forbidden::Network:
        return GrantText::tr("%1 has a network interface: the token library could send packets past the daemon's "
                             "network fence")
            .arg(name);
    case Forbidden::None: break;
    }
    return QString();
}

// The file's lines, or false with why.
bool readLines(QStringList &lines, QString &why)
{
    // An absent file is not an error: lines stays empty, and a grant then starts the file with the
    // header.
    QFile file{QLatin1String(kTokenTagRules)};
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return false;
    }
    // Reading one byte more than the cap is what tells a file at the cap from a larger one.
    const QByteArray content = file.read(kRulesFileBytes + 1);
    if (content.size() > kRulesFileBytes) {
        why = GrantText::tr("larger than 1 MiB");
        return false;
    }
    lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    // Text that ends in a newline splits into a final empty piece; "a\nb\n" gives a, b and an
    // empty string. Dropping that piece keeps writeLines' added newline from growing a blank line
    // on each round trip.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return true;
}

// Replaces the file at once: a temporary file beside it, synced, renamed
// over it, and the directory synced; no reader sees half a file.
bool writeLines(const QStringList &lines, QString &why)
{
    const QString path = QLatin1String(kTokenTagRules);
    const QString directory = QFileInfo(path).path();
    if (!QDir().mkpath(directory)) {
        why = GrantText::tr("cannot create %1").arg(directory);
        return false;
    }
    // mkostemp fills in the XXXXXX in place. The file sits in the same directory so that the
    // rename stays on one file system and replaces the old file in one step.
    QByteArray temporary = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const QByteArray content = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    // Needed because mkostemp creates the file with mode 0600; udev must still be able to read it.
    bool written = ::fchmod(fd, 0644) == 0;
    // A short write carries on from done, and EINTR retries. A zero or failing write stops the
    // loop with written false, and the original file stays as it was.
    for (qint64 done = 0; written && done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    written = written && ::fsync(fd) == 0;
    // Saved before close can change errno; it explains a failed fchmod, write or fsync, while a
    // failed rename reports errno as rename left it.
    const int error = errno;
    ::close(fd);
    // On any failure the temporary file is unlinked, so only the old file remains.
    if (!written || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        why = QString::fromLocal8Bit(strerror(written ? errno : error));
        ::unlink(temporary.constData());
        return false;
    }
    // Syncing the directory makes the rename itself durable. A directory that cannot be opened is
    // ignored, because the file has already been replaced.
    const int parent = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        ::fsync(parent);
        ::close(parent);
    }
    return true;
}

// Runs udevadm; empty when it worked, otherwise what went wrong.
QString udevadm(const QStringList &arguments)
{
    QProcess child;
    child.start(QStringLiteral("udevadm"), arguments, QIODevice::ReadOnly);
    const QString command = QStringLiteral("udevadm ") + arguments.join(QLatin1Char(' '));
    if (!child.waitForStarted(kUdevadmTimeoutMs))
        return GrantText::tr("%1 could not be run: %2").arg(command, child.errorString());
    // After a timeout the child is killed and reaped with no limit, so no udevadm outlives the
    // call.
    if (!child.waitForFinished(kUdevadmTimeoutMs)) {
        child.kill();
        child.waitForFinished(-1);
        return GrantText::tr("%1 did not finish").arg(command);
    }
    // Only the first 512 bytes of udevadm's standard error go into the message.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return GrantText::tr("%1 failed: %2")
            .arg(command, QString::fromLocal8Bit(child.readAllStandardError().left(512)).trimmed());
    return QString();
}

// A node udev has given the group keeps it through a new event when no rule
// names a group any more: give the device's nodes back to root first, with
// the mode the kernel gives them (a USB device node 0664, udev's default),
// so that the event leaves each with its default group and mode.
void giveBackNodes(const UsbDevice &device)
{
    gid_t group;
    // Without the helper group's id there is no way to tell which nodes udev gave it, so nothing
    // is changed.
    if (!skf::helperGroup(group))
        return;
    // The device's own node, plus each DEVNAME in a uevent file anywhere under its sysfs path. For
    // example, DEVNAME=hidraw3 adds /dev/hidraw3; lines holding ".." and an empty DEVNAME= are
    // skipped.
    QStringList nodes{device.node()};
    QDirIterator uevents(device.path, {QStringLiteral("uevent")}, QDir::Files, QDirIterator::Subdirectories);
    while (uevents.hasNext()) {
        QFile uevent(uevents.next());
        if (!uevent.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : uevent.read(4096).split('\n'))
            if (line.startsWith("DEVNAME=") && !line.contains("..") && line.size() > 8)
                nodes << QStringLiteral("/dev/") + QString::fromUtf8(line.mid(8));
    }
    nodes.removeDuplicates();
    for (const QString &node : nodes) {
        const QByteArray path = QFile::encodeName(node);
        struct stat info;
        // lstat does not follow links. Only character devices still in the helper group are
        // changed; every other node keeps its owner and mode.
        if (::lstat(path.constData(), &info) != 0 || !S_ISCHR(info.st_mode) || info.st_gid != group)
            continue;
        // Nodes under the USB device directory get 0664 and others 0600, and chmod runs only after
        // chown succeeded.
        const bool usb = node.startsWith(QLatin1String(skf::kUsbDeviceNodes) + QLatin1Char('/'));
        if (::chown(path.constData(), 0, 0) == 0)
            ::chmod(path.constData(), usb ? 0664 : 0600);
    }
}

// Gives, for example, "bus 1 device 5, bus 2 device 3".
QString deviceList(const std::vector<UsbDevice> &devices)
{
    QStringList names;
    for (const UsbDevice &device : devices)
        names << GrantText::tr("bus %1 device %2").arg(device.bus).arg(device.device);
    return names.join(QStringLiteral(", "));
}

} // namespace

QString tokenTagLine(const QString &vendor, const QString &product)
{
    // Vendor 1a2b and product 3c4d give ATTRS{idVendor}=="1a2b", ATTRS{idProduct}=="3c4d", TAG+=
    // and the tag in quotes.
    return QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\", TAG+=\"%3\"")
        .arg(vendor, product, QLatin1String(kTag));
}

Outcome runGrantDevice(const Invocation &invocation)
{
    const QString ids = invocation.vendor + QLatin1Char(':') + invocation.product;
    // Checked before anything is read or written.
    if (::geteuid() != 0)
        return Outcome::failed(GrantText::tr("only root may grant a device to the token library (it writes %1)")
                                   .arg(QLatin1String(kTokenTagRules)));
    // Collected before any change, both for the refusal check and for the triggers at the end.
    std::vector<UsbDevice> plugged;
    for (const UsbDevice &device : usbDevices())
        if (device.vendor == invocation.vendor && device.product == invocation.product)
            plugged.push_back(device);
    // Only grants without --force are checked; a removal is never refused. One forbidden device
    // among the plugged ones refuses the grant before the file is read.
    if (!invocation.remove && !invocation.force) {
        for (const UsbDevice &device : plugged) {
            const Forbidden kind = forbiddenKind(device);
            if (kind != Forbidden::None)
                return Outcome::failed(GrantText::tr("%1. Nothing was changed; if it is the token all the same, "
                                                     "give --force.")
                                           .arg(forbiddenText(device, kind)));
        }
    }

    QStringList lines;
    QString why;
    if (!readLines(lines, why))
        return Outcome::failed(GrantText::tr("cannot read %1: %2").arg(QLatin1String(kTokenTagRules), why));
    const QString line = tokenTagLine(invocation.vendor, invocation.product);
    // An exact line match, so a line with the same ids written any other way is neither found nor
    // removed.
    const bool present = lines.contains(line);
    QString done;
    if (invocation.remove) {
        if (!present)
            return Outcome::success(
                GrantText::tr("%1 is not granted in %2; nothing was changed").arg(ids, QLatin1String(kTokenTagRules)));
        // removeAll also removes duplicate copies of the line.
        lines.removeAll(line);
        done = GrantText::tr("%1 is no longer granted to the token library").arg(ids);
    } else if (present) {
        done = GrantText::tr("%1 was granted to the token library already").arg(ids);
    } else {
        // Empty here means the file was absent or held no lines.
        if (lines.isEmpty())
            lines = header().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines << line;
        done = GrantText::tr("%1 is granted to the token library").arg(ids);
    }
    // The file is written only when it changes, but an existing grant still goes on to the reload
    // and the triggers below.
    if (invocation.remove || !present) {
        if (!writeLines(lines, why))
            return Outcome::failed(
                GrantText::tr("cannot write %1: %2; nothing was changed").arg(QLatin1String(kTokenTagRules), why));
    }

    // A failure here leaves the file already written; the message says so and no trigger runs.
    QString failure = udevadm({QStringLiteral("control"), QStringLiteral("--reload")});
    if (!failure.isEmpty())
        return Outcome::failed(
            GrantText::tr("%1 (%2), but udev has not read it: %3").arg(done, QLatin1String(kTokenTagRules), failure));
    if (plugged.empty())
        return Outcome::success(GrantText::tr("%1 (%2); no such device is plugged in now: udev applies it when one is")
                                    .arg(done, QLatin1String(kTokenTagRules)));
    for (const UsbDevice &device : plugged) {
        if (invocation.remove)
            giveBackNodes(device);
        // The add action with --parent-match applies the rules again to the device and to every
        // device beneath its sysfs path. The first failure returns, and later devices get no
        // trigger.
        failure = udevadm({QStringLiteral("trigger"), QStringLiteral("--action=add"),
                           QStringLiteral("--parent-match=") + device.path});
        if (!failure.isEmpty())
            return Outcome::failed(GrantText::tr("%1 (%2), but udev has not applied it to the device plugged in: %3")
                                       .arg(done, QLatin1String(kTokenTagRules), failure));
    }
    return Outcome::success(GrantText::tr("%1 (%2); udev has applied it to the device plugged in (%3), and the "
                                          "daemon looks for the token again")
                                .arg(done, QLatin1String(kTokenTagRules), deviceList(plugged)));
}

} // namespace ukeyctl
