// Building and enforcing the token library's landlock ruleset, each ABI's
// missing rights left out.
#include "skf/landlock_ruleset.h"

#include "skf/landlock_abi.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace skf {
namespace {

// Read by writableDirectories as a colon-separated list; every directory named in it gets all of
// kWriteRights, not only the device rights.
constexpr char kWritableVariable[] = "LIRN_UKEY_TOKEN_LIBRARY_WRITABLE";

// Rights that make, change or remove files.
constexpr uint64_t kWriteRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE
    | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG
    | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK
    | LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE
    | LANDLOCK_ACCESS_FS_IOCTL_DEV;
// What a device node needs: open for writing, truncation, and ioctl.
constexpr uint64_t kDeviceRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;

// The kernel documentation's best-effort pattern: leave out what an older
// ABI does not know.
landlock_ruleset_attr_v6 rulesetFor(int abi)
{
    landlock_ruleset_attr_v6 attr{};
    attr.handled_access_fs = kWriteRights;
    attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    // Each case falls through to the ones below it, so an older ABI loses every later right.
    // Example: ABI 3 keeps REFER and TRUNCATE but clears the net rights, IOCTL_DEV and the scopes.
    // An ABI of 6 or more matches no case and keeps everything.
    switch (abi) {
    case 1: attr.handled_access_fs &= ~LANDLOCK_ACCESS_FS_REFER; [[fallthrough]];
    case 2: attr.handled_access_fs &= ~LANDLOCK_ACCESS_FS_TRUNCATE; [[fallthrough]];
    case 3: attr.handled_access_net = 0; [[fallthrough]];
    case 4: attr.handled_access_fs &= ~LANDLOCK_ACCESS_FS_IOCTL_DEV; [[fallthrough]];
    case 5: attr.scoped = 0;
    }
    return attr;
}

void addMissing(LandlockRuleset &ruleset, const std::string &why)
{
    // Reasons gather in one string, "; "-separated, so a failed kernel call and several failed
    // rules can all reach the journal.
    if (!ruleset.missing.empty())
        ruleset.missing += "; ";
    ruleset.missing += why;
}

// Grants rights (those the ruleset handles) beneath path, or on it when it
// is a file. A path that is not there is no error: nothing to write to.
void allow(LandlockRuleset &ruleset, uint64_t handled, const char *path, uint64_t rights)
{
    // O_PATH only names the path for the rule without opening it for reading, so a node the daemon
    // may not read can still be granted.
    const int target = open(path, O_PATH | O_CLOEXEC);
    if (target < 0)
        return;
    landlock_path_beneath_attr rule{};
    // Masked to what the ruleset handles, because the kernel refuses a rule that grants a right
    // the ruleset does not handle, as older ABIs drop some of kWriteRights.
    rule.allowed_access = rights & handled;
    rule.parent_fd = target;
    if (syscall(SYS_landlock_add_rule, ruleset.fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
        addMissing(ruleset, std::string("landlock: no rule for ") + path + ": " + strerror(errno));
    // The rule keeps its own reference to the path, so the descriptor is no longer needed.
    close(target);
}

// The directories of LIRN_UKEY_TOKEN_LIBRARY_WRITABLE, colon-separated.
std::vector<std::string> writableDirectories()
{
    std::vector<std::string> directories;
    const char *value = getenv(kWritableVariable);
    const std::string list = value ? value : "";
    size_t start = 0;
    // The `<=` lets the entry after the last colon be read. Example: "a::b" gives "a", skips the
    // empty field, gives "b", then stops at start 5. An unset or empty variable gives no
    // directory.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            directories.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return directories;
}

} // namespace

// The ruleset owns its descriptor alone (copies are deleted), so it is closed exactly once.
LandlockRuleset::~LandlockRuleset()
{
    if (fd >= 0)
        close(fd);
}

std::string confinementReason(int error)
{
    switch (error) {
    case ENOSYS: return "not supported by this kernel";
    case EOPNOTSUPP: return "disabled at boot";
    default: return strerror(error);
    }
}

void buildLandlockRuleset(LandlockRuleset &ruleset, const std::vector<std::string> &tokenNodes)
{
#ifdef SYS_landlock_create_ruleset
    // A null attribute, size 0 and the VERSION flag ask only for the ABI number; no ruleset is
    // made.
    ruleset.abi = int(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
    if (ruleset.abi < 0) {
        addMissing(ruleset, "landlock: " + confinementReason(errno));
        return;
    }
    const landlock_ruleset_attr_v6 attr = rulesetFor(ruleset.abi);
    ruleset.fd = int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset.fd < 0) {
        addMissing(ruleset, "landlock: " + confinementReason(errno));
        return;
    }
    for (const std::string &node : tokenNodes)
        allow(ruleset, attr.handled_access_fs, node.c_str(), kDeviceRights);
    // Set even when some rules failed; those failures are already in missing.
    ruleset.where = "the token's device nodes";
    for (const std::string &directory : writableDirectories()) {
        allow(ruleset, attr.handled_access_fs, directory.c_str(), kWriteRights);
        ruleset.where += " and " + directory;
    }
#else
    (void)tokenNodes;
    addMissing(ruleset, "landlock: not supported by this build");
#endif
}

int enforceLandlockRuleset(int fd)
{
#ifdef SYS_landlock_restrict_self
    // The errno is read right after the failing call, before anything else can change it.
    return syscall(SYS_landlock_restrict_self, fd, 0) == 0 ? 0 : errno;
#else
    (void)fd;
    return ENOSYS;
#endif
}

} // namespace skf
