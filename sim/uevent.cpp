// Encoding udev's netlink messages (the udev or the kernel form) and sending them to the sandbox's listeners.
#include "uevent.h"

#include "file_descriptor.h"
#include "token_state.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <endian.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <thread>

namespace skfsim {
namespace {

// The netlink multicast group that udev monitors listen on, as opposed to group 1, which carries
// the kernel's own events.
constexpr uint32_t kUdevGroup = 2;
// Written big-endian into the header; libudev checks it before it reads the rest of the header.
constexpr uint32_t kUdevMonitorMagic = 0xfeedcafe;

// udev's header before the properties; the magic and the hashes are big-endian,
// the sizes in the host's order.
struct UdevHeader {
    char prefix[8];
    uint32_t magic;
    uint32_t headerSize;
    uint32_t propertiesOffset;
    uint32_t propertiesLength;
    uint32_t subsystemHash;
    uint32_t devtypeHash;
    uint32_t tagBloomHigh;
    uint32_t tagBloomLow;
};
// The header is sent as raw bytes, so the eight 4-byte fields after the 8-byte prefix must sit
// without padding.
static_assert(sizeof(UdevHeader) == 40, "udev's monitor header is 40 bytes");

// KEY=value pairs, each ended by a NUL, in a fixed order; DEVTYPE is left out when it is empty,
// for example "ACTION=add\0" comes first for an add.
std::string properties(const UEvent &event)
{
    std::string out;
    const auto add = [&](const char *key, const std::string &value) {
        out += key;
        out += '=';
        out += value;
        out += '\0';
    };
    add("ACTION", event.action);
    add("DEVPATH", event.devpath);
    add("SUBSYSTEM", event.subsystem);
    if (!event.devtype.empty())
        add("DEVTYPE", event.devtype);
    add("SEQNUM", std::to_string(event.seqnum));
    return out;
}

} // namespace

std::optional<UEventFormat> parseUEventFormat(std::string_view text)
{
    if (text == "udev")
        return UEventFormat::Udev;
    if (text == "kernel")
        return UEventFormat::Kernel;
    return std::nullopt;
}

// Reads 4-byte blocks in host order through memcpy, and the 1 to 3 tail bytes fold in through the
// falling-through switch; empty input skips both, so h starts at 0 and the result is 0.
uint32_t murmurHash2(std::string_view bytes)
{
    constexpr uint32_t m = 0x5bd1e995;
    constexpr int r = 24;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t length = bytes.size();
    uint32_t h = static_cast<uint32_t>(length);
    while (length >= 4) {
        uint32_t k;
        std::memcpy(&k, data, 4);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        length -= 4;
    }
    switch (length) {
    case 3: h ^= uint32_t(data[2]) << 16; [[fallthrough]];
    case 2: h ^= uint32_t(data[1]) << 8; [[fallthrough]];
    case 1: h ^= data[0]; h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

std::string encodeUEvent(const UEvent &event, UEventFormat format)
{
    const std::string body = properties(event);
    // For example "add@/devices/x", a NUL, then the properties, with no header.
    if (format == UEventFormat::Kernel)
        return event.action + "@" + event.devpath + std::string(1, '\0') + body;
    // Zeroed, so the tag bloom fields stay 0, meaning no tags, and the hash fields stay 0 when
    // there is no devtype.
    UdevHeader header = {};
    std::memcpy(header.prefix, "libudev", 8);
    header.magic = htobe32(kUdevMonitorMagic);
    // The properties begin right after the header, so both fields hold 40.
    header.headerSize = sizeof header;
    header.propertiesOffset = sizeof header;
    header.propertiesLength = static_cast<uint32_t>(body.size());
    header.subsystemHash = htobe32(murmurHash2(event.subsystem));
    header.devtypeHash = event.devtype.empty() ? 0 : htobe32(murmurHash2(event.devtype));
    return std::string(reinterpret_cast<const char *>(&header), sizeof header) + body;
}

bool sendUEvents(const std::vector<UEvent> &events, UEventFormat format, std::string *error, unsigned intervalMs,
                 std::vector<uint64_t> *sentAtMs)
{
    // One socket serves the whole batch, and FileDescriptor closes it on every return.
    FileDescriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!fd.valid()) {
        *error = std::string("cannot open a uevent socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_nl destination = {};
    destination.nl_family = AF_NETLINK;
    destination.nl_groups = kUdevGroup; // a mask: bit 1 is group 2
    for (const UEvent &event : events) {
        // Sleeps only between messages, so n events take about (n-1)*intervalMs.
        if (&event != &events.front())
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        const std::string message = encodeUEvent(event, format);
        const uint64_t sendingAtMs = wallClockMs(); // a listener may see it before sendto returns
        if (sendto(fd.get(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr *>(&destination),
                   sizeof destination)
            < 0) {
            *error = std::string("cannot send a udev event: ") + std::strerror(errno);
            return false;
        }
        // Times are appended only for messages that went out; after a failure the vector holds the
        // times of those sent before it.
        if (sentAtMs)
            sentAtMs->push_back(sendingAtMs);
    }
    return true;
}

} // namespace skfsim
