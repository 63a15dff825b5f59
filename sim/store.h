// The token directory: one file per token, changed atomically under an
// advisory lock so that several processes can change one token at once.
#ifndef SKFSIM_STORE_H
#define SKFSIM_STORE_H

#include "file_descriptor.h"
#include "token_state.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace skfsim {

constexpr char kDefaultDirectory[] = "/var/lib/skfsim";

// SKFSIM_DIR, or the default directory.
std::string directoryFromEnvironment();

// Exclusive advisory lock on the directory's lock file, held for the
// object's lifetime. Every read-modify-write of a file in the directory runs
// under it; plain reads do not need it (files are replaced by rename).
class DirectoryLock
{
public:
    explicit DirectoryLock(const std::string &dir);
    bool held() const { return fd_.valid(); }
    // Whether it is held; if not, *error says "cannot lock DIR: REASON".
    bool held(std::string *error) const;

private:
    std::string dir_;
    int errno_ = 0;     // why it is not held
    FileDescriptor fd_; // closing it releases the lock
};

// Reads a whole file; false if it cannot be opened or read (errno kept).
bool readFile(const std::string &path, std::string &content);

// Reads the state file at path, which may be missing (then out is empty
// state), into out with parse. An unreadable or corrupt file leaves out empty
// and says so in *error, naming the file as WHAT ("fault file").
template <typename State, typename Parse>
bool loadOptionalFile(const std::string &path, const char *what, State &out, Parse parse, std::string *error)
{
    out = State();
    std::string content;
    if (!readFile(path, content)) {
        if (errno == ENOENT)
            return true;
        if (error)
            *error = std::string("unreadable ") + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!parse(content, out)) {
        out = State();
        if (error)
            *error = std::string("corrupt ") + what + " " + path;
        return false;
    }
    return true;
}
// The content of a state file written as MAGIC, one line per entry, then
// "end": each entry's line goes to take, which says whether it is well formed.
// False without the magic line or the end, with anything after the end, or
// with a line take refuses.
template <typename TakeLine>
bool parseEntryLines(const std::string &content, const char *magic, TakeLine take)
{
    std::istringstream lines(content);
    std::string line;
    if (!std::getline(lines, line) || line != magic)
        return false;
    while (std::getline(lines, line)) {
        if (line == "end")
            return !std::getline(lines, line);
        if (!take(line))
            return false;
    }
    return false;
}

// A file root makes in a directory that another user owns (the token
// library's helper's user, in a test system) becomes that user's, so that
// the library, running as that user, may still write it.
void giveToDirectoryOwner(int fd, const std::string &dir);

// Temporary file in the same directory, fsync, rename, fsync of the directory.
bool writeFileAtomically(const std::string &path, const std::string &content, std::string *error);
// Creates the directory (and its parents) with mode 0700 if missing.
bool ensureDirectory(const std::string &dir, std::string *error);

struct LoadedToken {
    enum class Status { Ok, Missing, Corrupt };
    Status status = Status::Missing;
    Token token;
    std::string error; // for Corrupt: what is wrong, naming the file
};

enum class StoreResult { Done, Unchanged, Missing, Corrupt, Exists, IoError };

class TokenStore
{
public:
    explicit TokenStore(std::string dir) : dir_(std::move(dir)) {}

    const std::string &dir() const { return dir_; }
    std::string tokenPath(const std::string &name) const;

    // Names of the token files, sorted bytewise; corrupt files included.
    std::vector<std::string> tokenNames() const;
    LoadedToken load(const std::string &name) const;

    // Under the directory lock: loads the token, lets change() edit it and
    // writes it back if change() returns true. error names the problem for
    // Corrupt and IoError.
    StoreResult modify(const std::string &name, const std::function<bool(Token &)> &change,
                       std::string *error = nullptr) const;
    StoreResult create(const Token &token, std::string *error = nullptr) const;
    StoreResult remove(const std::string &name, std::string *error = nullptr) const;

private:
    std::string dir_;
};

} // namespace skfsim

#endif
