// Looking up a user and a group by name in /etc/passwd and /etc/group, read directly.
#include "skf/local_accounts.h"

#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

namespace skf {
namespace {

constexpr char kPasswd[] = "/etc/passwd";
constexpr char kGroup[] = "/etc/group";

} // namespace

bool localUser(const char *name, uid_t &uid, gid_t &gid)
{
    // The "e" in the mode opens the file close-on-exec, so an exec meanwhile does not inherit the
    // descriptor.
    FILE *file = fopen(kPasswd, "re");
    if (!file)
        return false;
    bool found = false;
    // Entries are read in file order and the first with this name wins; a later duplicate is never
    // reached. uid and gid are written only on a match, so on false they keep the caller's values.
    while (const passwd *entry = fgetpwent(file)) {
        if (strcmp(entry->pw_name, name) == 0) {
            uid = entry->pw_uid;
            gid = entry->pw_gid;
            found = true;
            break;
        }
    }
    fclose(file);
    return found;
}

bool localGroup(const char *name, gid_t &gid)
{
    FILE *file = fopen(kGroup, "re");
    if (!file)
        return false;
    bool found = false;
    // Same scan: first match wins, and gid stays untouched on false.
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
