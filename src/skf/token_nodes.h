// The device nodes a token library may open: those the package's udev rule
// gives the helper's group (lirn-ukey-skf), a token's and nothing else. The
// helper may write the nodes that are there when it starts: the USB device
// nodes of its group beneath /dev/bus/usb (libusb), hidraw nodes of its
// group (HID tokens) and any other character device node of its group that
// the group may read and write (an administrator's tagged node); no other
// node beneath /dev/bus/usb, whatever its mode. The daemon replaces an idle
// helper when those change (a token plugged in).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace skf {

// Where udev puts the USB device nodes (libusb's).
constexpr char kUsbDeviceNodes[] = "/dev/bus/usb";

// The helper's group; false when this system has none.
bool helperGroup(gid_t &gid);

// The character device nodes beneath /dev that the group may read and write,
// sorted; those beneath /dev/bus/usb only with withUsb. Symbolic links and
// other file systems mounted beneath /dev (pts, shm) are not looked at.
std::vector<std::string> groupDeviceNodes(gid_t group, bool withUsb);

// The nodes that a helper running under the group gid may write now, those
// beneath /dev/bus/usb included: that group's nodes, or, for one left to run
// as root (gid 0), those of the helper's group (none on a system without
// it). The daemon looks once per helper and hands the list to it, so that
// what the helper may write is what the daemon compares with later.
std::vector<std::string> helperTokenNodes(gid_t gid);

} // namespace skf
