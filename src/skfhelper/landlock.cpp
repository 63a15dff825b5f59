// Writes only to the token's device nodes: a landlock ruleset that handles
// every write-type right this kernel knows and grants them only on each of
// the token nodes it is given (those of the helper's group that the group may
// read and write when it starts: a token's USB device node, HID tokens'
// hidraw nodes, an administrator's tagged node; skf/token_nodes.h), never on
// another node beneath /dev/bus/usb, and beneath the directories of
// LIRN_UKEY_TOKEN_LIBRARY_WRITABLE (a test system's simulated token keeps its
// state in files). No TCP, and neither
// abstract unix sockets nor signals reach outside the helper.
#include "confinement.h"
#include "landlock_abi.h"
#include "skf/token_nodes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace skfhelper {
namespace {

constexpr char kWritableVariable[] = "LIRN_UKEY_TOKEN_LIBRARY_WRITABLE";

// Rights that make, change or remove files; reading and executing stay free.
constexpr uint64_t kWriteRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE |
    LANDLOCK_ACCESS_FS_IOCTL_DEV;
// What a device node needs: open for writing, truncation, and ioctl.
constexpr uint64_t kDeviceRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;

int abiVersion()
{
    return int(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
}

// The kernel documentation's best-effort pattern: leave out what an older
// ABI does not know.
landlock_ruleset_attr_v6 rulesetFor(int abi)
{
    landlock_ruleset_attr_v6 attr{};
    attr.handled_access_fs = kWriteRights;
    attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    switch (abi) {
    case 1:
        attr.handled_access_fs &= ~LANDLOCK_ACCESS_FS_REFER;
        [[fallthrough]];
    case 2:
        attr.handled_access_fs &= ~LANDLOCK_ACCESS_FS_TRUNCATE;
        [[fallthrough]];
    case 3:
        attr.handled_access_net = 0;
        [[fallthrough]];
    case 4:
        attr.handled_access_fs &= ~LANDLOCK_ACCESS_FS_IOCTL_DEV;
        [[fallthrough]];
    case 5:
        attr.scoped = 0;
    }
    return attr;
}

std::string reasonFor(int error)
{
    switch (error) {
    case ENOSYS:
        return "not supported by this kernel";
    case EOPNOTSUPP:
        return "disabled at boot";
    default:
        return strerror(error);
    }
}

class Ruleset
{
public:
    Ruleset(const landlock_ruleset_attr_v6 &attr)
        : handled(attr.handled_access_fs),
          fd(int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)))
    {
    }
    ~Ruleset()
    {
        if (fd >= 0)
            close(fd);
    }
    Ruleset(const Ruleset &) = delete;
    Ruleset &operator=(const Ruleset &) = delete;

    bool ok() const { return fd >= 0; }

    // Grants rights (those this ruleset handles) beneath path, or on it when
    // it is a file. A path that is not there is no error: there is nothing
    // to write to.
    void allow(const char *path, uint64_t rights, Confinement &confinement)
    {
        const int target = open(path, O_PATH | O_CLOEXEC);
        if (target < 0)
            return;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rights & handled;
        rule.parent_fd = target;
        if (syscall(SYS_landlock_add_rule, fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
            confinement.missing(std::string("landlock: no rule for ") + path + ": " + strerror(errno));
        close(target);
    }

    bool enforce() const { return syscall(SYS_landlock_restrict_self, fd, 0) == 0; }

private:
    uint64_t handled;
    int fd;
};

// The directories of LIRN_UKEY_TOKEN_LIBRARY_WRITABLE, colon-separated.
std::vector<std::string> writableDirectories()
{
    std::vector<std::string> directories;
    const char *value = getenv(kWritableVariable);
    std::string list = value ? value : "";
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            directories.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return directories;
}

} // namespace

void restrictWrites(Confinement &confinement, const std::vector<std::string> &tokenNodes)
{
#ifdef SYS_landlock_create_ruleset
    const int abi = abiVersion();
    if (abi < 0) {
        confinement.missing("landlock: " + reasonFor(errno));
        return;
    }
    Ruleset ruleset(rulesetFor(abi));
    if (!ruleset.ok()) {
        confinement.missing("landlock: " + reasonFor(errno));
        return;
    }
    for (const std::string &node : tokenNodes)
        ruleset.allow(node.c_str(), kDeviceRights, confinement);
    std::string where = "the token's device nodes";
    for (const std::string &directory : writableDirectories()) {
        ruleset.allow(directory.c_str(), kWriteRights, confinement);
        where += " and " + directory;
    }
    if (!ruleset.enforce()) {
        confinement.missing("landlock: " + reasonFor(errno));
        return;
    }
    confinement.holds("landlock ABI " + std::to_string(abi) + " (writes only to " + where + ")");
#else
    confinement.missing("landlock: not supported by this build");
#endif
}

} // namespace skfhelper
