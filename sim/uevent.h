// The message udev broadcasts when a device is added or removed, sent on the
// udev netlink group as udevd would: device monitors listening there (the
// daemon's) hear a simulated token come and go. The message reaches every
// listener in the sender's network namespace; sending needs CAP_NET_ADMIN.
#ifndef SKFSIM_UEVENT_H
#define SKFSIM_UEVENT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skfsim {

struct UEvent {
    std::string action;    // "add", "remove", "change", ...
    std::string devpath;   // "/devices/..."
    std::string subsystem; // "usb"
    std::string devtype;   // "usb_device"; empty: none
    uint64_t seqnum = 1;
};

enum class UEventFormat {
    Udev,   // udevd's: the "libudev" header with the filter hashes, then the properties
    Kernel, // the kernel's: "ACTION@DEVPATH", then the properties
};

std::optional<UEventFormat> parseUEventFormat(std::string_view text);

// The message's bytes, as a monitor receives them.
std::string encodeUEvent(const UEvent &event, UEventFormat format);

// MurmurHash2 with seed 0, which udev's in-kernel filter compares.
uint32_t murmurHash2(std::string_view bytes);

// Sends each event on netlink group 2 ("udev"), intervalMs apart. False, with
// *error set, when a message could not be sent. With sentAtMs, the wall
// clock's time of each message sent, in milliseconds since the epoch.
bool sendUEvents(const std::vector<UEvent> &events, UEventFormat format, std::string *error, unsigned intervalMs = 0,
                 std::vector<uint64_t> *sentAtMs = nullptr);

} // namespace skfsim

#endif
