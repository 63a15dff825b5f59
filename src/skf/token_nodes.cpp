#include "skf/token_nodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

namespace skf {

std::vector<std::string> hidrawNodes()
{
    std::vector<std::string> nodes;
    DIR *dev = opendir("/dev");
    if (!dev)
        return nodes;
    while (const dirent *entry = readdir(dev)) {
        struct stat info;
        if (strncmp(entry->d_name, "hidraw", 6) == 0
            && fstatat(dirfd(dev), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISCHR(info.st_mode))
            nodes.push_back(std::string("/dev/") + entry->d_name);
    }
    closedir(dev);
    return nodes;
}

} // namespace skf
