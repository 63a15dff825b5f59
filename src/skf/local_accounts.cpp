#include "skf/local_accounts.h"

#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

namespace skf {
namespace {

constexpr char kPasswd[] = "/etc/passwd";
constexpr char kGroup[] = "/etc/group";

// Calls found on each entry of /etc/passwd until it returns true.
template <typename Found>
bool findUser(Found found)
{
    FILE *file = fopen(kPasswd, "re");
    if (!file)
        return false;
    bool done = false;
    while (!done) {
        const passwd *entry = fgetpwent(file);
        if (!entry)
            break;
        done = found(*entry);
    }
    fclose(file);
    return done;
}

} // namespace

bool localUser(const char *name, uid_t &uid, gid_t &gid)
{
    return findUser([&](const passwd &entry) {
        if (strcmp(entry.pw_name, name) != 0)
            return false;
        uid = entry.pw_uid;
        gid = entry.pw_gid;
        return true;
    });
}

bool localGroup(const char *name, gid_t &gid)
{
    FILE *file = fopen(kGroup, "re");
    if (!file)
        return false;
    bool found = false;
    while (const group *entry = fgetgrent(file)) {
        if (strcmp(entry->gr_name, name) == 0) {
            gid = entry->gr_gid;
            found = true;
            break;
        }
    }
    fclose(file);
    return found;
}

} // namespace skf
