// What holds the helper process, in the words the daemon's journal and
// doctor show: each step of the confinement is best-effort, and one that
// could not be applied is named with its reason instead of ending the helper.
#pragma once

#include <string>
#include <vector>

namespace skfhelper {

struct Confinement {
    // What holds, comma-separated: "no capabilities, no new privileges, ...".
    std::string applied;
    // What could not be applied and why, "; "-separated; empty when all was.
    std::string unconfined;

    void holds(const std::string &what) { append(applied, ", ", what); }
    void missing(const std::string &why) { append(unconfined, "; ", why); }

private:
    static void append(std::string &list, const char *separator, const std::string &item)
    {
        if (!list.empty())
            list += separator;
        list += item;
    }
};

// Confines this process before the token library is loaded, so that the
// library's constructors already run confined: no new privileges, no
// capabilities, writes only to the token's device nodes (landlock: on
// tokenNodes, skf::helperTokenNodes() of this process's group, those beneath
// /dev/bus/usb too), and the system call allow-list with its refusals
// reported (seccomp; skf/syscall_allow_list.h), execve refused. Reads stay
// allowed. In the daemon's helper these are on top of the same walls the
// daemon put up.
Confinement confine(const std::vector<std::string> &tokenNodes);

// Gives the helper a standard error that is not the daemon's journal
// stream (stderr_stream.cpp); before the library is loaded.
void separateStandardError();

// The steps of confine(), each in its own file.
void restrictWrites(Confinement &confinement, const std::vector<std::string> &tokenNodes); // landlock.cpp
void filterSystemCalls(Confinement &confinement);                                          // seccomp.cpp

} // namespace skfhelper
