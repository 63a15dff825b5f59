// Finding the device nodes of the helper's group beneath /dev that the group may read and write.
#include "skf/token_nodes.h"

#include "skf/helper_identity.h"
#include "skf/local_accounts.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skf {
namespace {

// Udev makes no deeper tree beneath /dev (/dev/bus/usb/001/002 is the deepest).
constexpr int kDepth = 4;

// State shared by one walk: the group sought, whether /dev/bus/usb is entered, the device of
// /dev's own file system (so other mounts beneath it are not entered), and the nodes found,
// unsorted.
struct Walk {
    gid_t group;
    bool withUsb;
    dev_t devFileSystem;
    std::vector<std::string> nodes;
};

// Both group bits are needed: a node of the group with mode 0660 passes, one with 0640 does not.
bool groupMayReadAndWrite(const struct stat &info, gid_t group)
{
    return info.st_gid == group && (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
}

// Owns directory and closes it on every path. /dev is depth 1, so /dev/bus/usb/001 is opened at
// depth 4 and its nodes are listed, but nothing deeper is entered.
void walk(Walk &state, int directory, const std::string &path, int depth)
{
    DIR *entries = fdopendir(directory);
    if (!entries) {
        close(directory);
        return;
    }
    while (const dirent *entry = readdir(entries)) {
        if (entry->d_name[0] == '.')
            continue;
        // Without a stat where readdir tells the type: most of /dev are links and directories.
        if (entry->d_type == DT_LNK
            || (entry->d_type != DT_UNKNOWN && entry->d_type != DT_CHR && entry->d_type != DT_DIR))
            continue;
        struct stat info;
        // A link that readdir left untyped shows here as a link, neither node nor directory, and
        // is dropped; an entry gone since readdir is skipped.
        if (fstatat(dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string child = path + "/" + entry->d_name;
        if (S_ISCHR(info.st_mode) && groupMayReadAndWrite(info, state.group)) {
            state.nodes.push_back(child);
        } else if (S_ISDIR(info.st_mode) && depth < kDepth && info.st_dev == state.devFileSystem
                   && (state.withUsb || child != kUsbDeviceNodes)) {
            // O_NOFOLLOW refuses an entry swapped for a link after the fstatat.
            const int next = openat(dirfd(entries), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0)
                walk(state, next, child, depth + 1);
        }
    }
    closedir(entries);
}

} // namespace

// A group resolving to gid 0 counts as no group.
bool helperGroup(gid_t &gid)
{
    return localGroup(kHelperUser, gid) && gid != 0;
}

std::vector<std::string> groupDeviceNodes(gid_t group, bool withUsb)
{
    const int dev = open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (dev < 0)
        return {};
    if (fstat(dev, &info) != 0) {
        close(dev);
        return {};
    }
    Walk state{group, withUsb, info.st_dev, {}};
    walk(state, dev, "/dev", 1);
    // The order then no longer depends on readdir's.
    std::sort(state.nodes.begin(), state.nodes.end());
    return state.nodes;
}

std::vector<std::string> helperTokenNodes(gid_t gid)
{
    // When gid starts as 0, helperGroup replaces it with the helper's group.
    if (gid == 0 && !helperGroup(gid))
        return {};
    return groupDeviceNodes(gid, true);
}

} // namespace skf
