// The token directory on disk: each token file replaced atomically (temporary file, fsync, rename, directory fsync)
// under the directory's advisory lock.
#include "store.h"

#include "file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skfsim {
namespace {

// A token's file is its name plus this suffix; tokenNames strips the suffix again to recover the
// name.
constexpr char kTokenSuffix[] = ".token";
// The leading dot keeps the lock file out of tokenNames, which skips every name starting with '.'.
constexpr char kLockFileName[] = ".lock";

// errno is read when this runs, so call it straight after the failing call, before anything else
// can change errno.
std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// A null error pointer means the caller wants no message.
void setError(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    // The text must be strictly longer than the suffix, so a file named just ".token" never yields
    // a token with an empty name.
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Loops over short writes and retries EINTR; a write of zero bytes counts as failure so the loop
// cannot spin forever.
bool writeAll(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// "/var/lib/x" gives "/var/lib", "/x" gives "/", and a bare "x" gives ".".
std::string parentDirectory(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename or unlink in the directory durable; a directory that cannot be opened counts as a
// failed sync.
bool syncDirectory(const std::string &dir)
{
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

// Parses the file of a token and checks that it belongs to that name.
LoadedToken parseTokenFile(const std::string &name, const std::string &path, const std::string &content)
{
    LoadedToken loaded;
    std::string problem;
    auto token = parseToken(content, &problem);
    // A file whose stored name differs from its file name is treated as corrupt, so load(name)
    // never hands back another token.
    if (token && token->name != name)
        problem = "file holds token '" + token->name + "'";
    if (!token || token->name != name) {
        loaded.status = LoadedToken::Status::Corrupt;
        loaded.error = "corrupt token file " + path + ": " + problem;
        return loaded;
    }
    loaded.status = LoadedToken::Status::Ok;
    loaded.token = std::move(*token);
    return loaded;
}

} // namespace

// A set but empty SKFSIM_DIR counts as unset.
std::string directoryFromEnvironment()
{
    const char *dir = std::getenv("SKFSIM_DIR");
    return dir && *dir ? dir : kDefaultDirectory;
}

DirectoryLock::DirectoryLock(const std::string &dir) : dir_(dir)
{
    // The lock is taken on a separate file inside the directory, so the directory must already
    // exist; only create calls ensureDirectory before locking.
    const std::string path = dir + "/" + kLockFileName;
    fd_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_.valid()) {
        errno_ = errno;
        return;
    }
    // Ownership is handed over before locking, so a lock file created by root stays openable by
    // the directory's owner.
    giveToDirectoryOwner(fd_.get(), dir);
    // Blocks until the exclusive lock is granted, retrying when a signal interrupts the wait.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            errno_ = errno;
            fd_.reset(); // the lock was not taken: report it as not held
            return;
        }
    }
}

bool DirectoryLock::held(std::string *error) const
{
    if (held())
        return true;
    // errno_ was saved at the failure, so the message names that failure rather than whatever
    // errno holds now.
    setError(error, "cannot lock " + dir_ + ": " + std::strerror(errno_));
    return false;
}

void giveToDirectoryOwner(int fd, const std::string &dir)
{
    struct stat owner {
    };
    // Acts only when running as root in a directory owned by someone else; a failed fchown is
    // ignored.
    if (::geteuid() == 0 && ::stat(dir.c_str(), &owner) == 0 && owner.st_uid != 0)
        (void)::fchown(fd, owner.st_uid, owner.st_gid);
}

bool readFile(const std::string &path, std::string &content)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    // content is cleared only after the open succeeds; a read error leaves it partly filled, and
    // errno stays set for callers such as load that test ENOENT.
    content.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        content.append(buffer, static_cast<size_t>(got));
    }
}

bool writeFileAtomically(const std::string &path, const std::string &content, std::string *error)
{
    const std::string dir = parentDirectory(path);
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so base is the whole path.
    const std::string base = path.substr(path.rfind('/') + 1);
    // For "/d/a.token" the temporary is "/d/.a.token.XXXXXX": the leading dot hides it from
    // tokenNames, and staying in the same directory keeps the rename on one filesystem.
    std::string temporary = dir + "/." + base + ".XXXXXX";
    // mkostemp rewrites the XXXXXX in place, so temporary then holds the real file name used for
    // rename and unlink.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        setError(error, errnoText("cannot create a temporary file in " + dir));
        return false;
    }
    giveToDirectoryOwner(fd.get(), dir);
    // The data is fsynced before the rename, so the new name never points at content that a crash
    // could lose.
    const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), content) && ::fsync(fd.get()) == 0;
    fd.reset();
    // errno comes from whichever step failed last: fchmod, write, fsync or rename.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        setError(error, errnoText("cannot write " + path));
        (void)::unlink(temporary.c_str()); // best effort: leave no temporary behind
        return false;
    }
    // At this point the rename has already succeeded, so a false return here still leaves the new
    // content in place.
    if (!syncDirectory(dir)) {
        setError(error, errnoText("cannot sync " + dir));
        return false;
    }
    return true;
}

bool ensureDirectory(const std::string &dir, std::string *error)
{
    std::string partial;
    size_t position = 0;
    // Creates each prefix in turn: "/var/lib/skfsim" tries "/var", "/var/lib", then
    // "/var/lib/skfsim"; when find returns npos the whole path is used and the loop ends.
    while (position != std::string::npos) {
        position = dir.find('/', position + 1);
        partial = dir.substr(0, position);
        // This happens only when dir is empty; the stat below then rejects it.
        if (partial.empty())
            continue;
        // EEXIST is accepted even when the existing entry is not a directory, which is why the
        // final stat checks the type; existing directories keep their mode.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            setError(error, errnoText("cannot create directory " + partial));
            return false;
        }
    }
    struct stat info {
    };
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        setError(error, "not a directory: " + dir);
        return false;
    }
    return true;
}

std::string TokenStore::tokenPath(const std::string &name) const
{
    // "abc" becomes dir_ + "/abc.token".
    return dir_ + "/" + name + kTokenSuffix;
}

std::vector<std::string> TokenStore::tokenNames() const
{
    std::vector<std::string> names;
    // An unreadable or missing directory yields an empty list, not an error.
    const std::unique_ptr<DIR, int (*)(DIR *)> directory(::opendir(dir_.c_str()), ::closedir);
    if (!directory)
        return names;
    while (const dirent *entry = ::readdir(directory.get())) {
        const std::string file = entry->d_name;
        if (file[0] == '.' || !endsWith(file, kTokenSuffix))
            continue;
        names.push_back(file.substr(0, file.size() - std::strlen(kTokenSuffix)));
    }
    // Sorted because readdir returns entries in no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

// Takes no lock: since writers replace files by rename, a reader sees either the whole old file or
// the whole new one.
LoadedToken TokenStore::load(const std::string &name) const
{
    const std::string path = tokenPath(name);
    std::string content;
    if (!readFile(path, content)) {
        LoadedToken loaded;
        // ENOENT leaves the default Missing status; this relies on readFile leaving errno from the
        // failed call.
        if (errno == ENOENT)
            return loaded;
        loaded.status = LoadedToken::Status::Corrupt;
        loaded.error = errnoText("unreadable token file " + path);
        return loaded;
    }
    return parseTokenFile(name, path, content);
}

StoreResult TokenStore::modify(const std::string &name, const std::function<bool(Token &)> &change,
                               std::string *error) const
{
    // The lock spans load, change and write-back, so two concurrent modifies cannot lose each
    // other's update.
    DirectoryLock lock(dir_);
    if (!lock.held(error))
        return StoreResult::IoError;
    LoadedToken loaded = load(name);
    if (loaded.status == LoadedToken::Status::Missing)
        return StoreResult::Missing;
    if (loaded.status == LoadedToken::Status::Corrupt) {
        setError(error, loaded.error);
        return StoreResult::Corrupt;
    }
    // When change returns false nothing is written, even if it edited the copy.
    if (!change(loaded.token))
        return StoreResult::Unchanged;
    if (!writeFileAtomically(tokenPath(name), serializeToken(loaded.token), error))
        return StoreResult::IoError;
    return StoreResult::Done;
}

StoreResult TokenStore::create(const Token &token, std::string *error) const
{
    // The directory is created before locking because the lock file lives inside it.
    if (!ensureDirectory(dir_, error))
        return StoreResult::IoError;
    DirectoryLock lock(dir_);
    if (!lock.held(error))
        return StoreResult::IoError;
    const std::string path = tokenPath(token.name);
    // The existence check runs under the lock, so two creates of one name cannot both succeed; any
    // access failure other than ENOENT is also reported as Exists, without writing.
    if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT)
        return StoreResult::Exists;
    if (!writeFileAtomically(path, serializeToken(token), error))
        return StoreResult::IoError;
    return StoreResult::Done;
}

StoreResult TokenStore::remove(const std::string &name, std::string *error) const
{
    // Locking keeps the unlink from landing between another process's load and write-back in
    // modify.
    DirectoryLock lock(dir_);
    if (!lock.held(error))
        return StoreResult::IoError;
    const std::string path = tokenPath(name);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            return StoreResult::Missing;
        setError(error, errnoText("cannot remove " + path));
        return StoreResult::IoError;
    }
    // As in writeFileAtomically, the directory is synced so that the removal is durable.
    if (!syncDirectory(dir_)) {
        setError(error, errnoText("cannot sync " + dir_));
        return StoreResult::IoError;
    }
    return StoreResult::Done;
}

} // namespace skfsim
