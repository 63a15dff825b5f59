// Starting the helper program for a test, exchanging messages with it over its channel, and collecting how it ended.
#include "helper_process.h"

#include "skf/helper_identity.h"
#include "skf/helper_protocol.h"
#include "skf/token_nodes.h"
#include "ukeytest.h"

#include <QByteArray>
#include <QString>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skfhelpertest {
namespace {

// A bound on every receive, so that a helper that hangs fails the test
// instead of stopping the run; not a speed target.
constexpr int kReceiveBoundSeconds = 60;

// Returns what it could read: empty when the file will not open, and the part read so far if a
// read fails.
std::string readFile(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

// Reads the fields in the order the helper writes them and fails at the first one that is short.
// The refusal count is checked against kMaxRefusals before the loop, and in.complete() must also
// hold at the end.
bool parseHello(const std::vector<unsigned char> &message, Hello &hello)
{
    wire::Reader in(message.data(), message.size());
    const size_t max = helper_protocol::kMaxText;
    uint32_t refusals = 0;
    if (!(in.u32(hello.version) && in.u32(hello.loaded) && in.text(hello.loadError, max) && in.u64(hello.libraryHandle)
          && in.text(hello.missing, max) && in.text(hello.confinement, max) && in.text(hello.unconfined, max)
          && in.u32(refusals) && refusals <= helper_protocol::kMaxRefusals))
        return false;
    for (uint32_t i = 0; i < refusals; ++i) {
        Refusal refusal;
        if (!in.u32(refusal.kind) || !in.u32(refusal.detail) || !in.u32(refusal.where))
            return false;
        hello.refusals.push_back(refusal);
    }
    return in.complete();
}

} // namespace

// Appends the bytes as they lie in memory and returns the message, so calls chain as field() does.
Message &Message::raw(const void *bytes, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    data.insert(data.end(), p, p + size);
    return *this;
}

HelperProcess::~HelperProcess()
{
    // The channel is closed first; then a helper still running is killed and reaped, and the
    // standard error file is removed.
    closeChannel();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!errorPath_.empty())
        unlink(errorPath_.c_str());
}

bool HelperProcess::start(const std::string &library, const std::vector<std::string> &environment, int leakedFd)
{
    const std::string program = (ukeytest::buildDir() + "/bin/" + helper_protocol::kProgramName).toStdString();
    std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/skfhelper-err.XXXXXX";
    // mkostemp replaces the XXXXXX in place, so pattern then holds the path the destructor
    // removes.
    const int errorFd = mkostemp(&pattern[0], O_CLOEXEC);
    if (errorFd < 0) {
        error_ = std::string("no file for standard error: ") + strerror(errno);
        return false;
    }
    errorPath_ = pattern;
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so each receive returns one whole message.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error_ = std::string("socketpair: ") + strerror(errno);
        close(errorFd);
        return false;
    }
    // Above the numbers the child sets up, so that dup2 always copies.
    const int helperEnd = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    close(pair[1]);
    channel_ = pair[0];
    const timeval bound{kReceiveBoundSeconds, 0};
    // Every recv on the channel then gives up after the bound instead of blocking.
    setsockopt(channel_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    // Under its own user, as the daemon starts it, with its group's nodes.
    const skf::HelperIdentity identity = skf::helperIdentity();
    // Looked up before fork, so a missing user is reported here rather than as an exit status of
    // the child.
    if (!identity.found) {
        error_ = std::string("no user ") + skf::kHelperUser + " to run the helper as";
        close(errorFd);
        close(helperEnd);
        return false;
    }
    std::vector<std::string> nodes = skf::helperTokenNodes(identity.gid);
    std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>(library.c_str())};
    for (std::string &node : nodes)
        argv.push_back(&node[0]);
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // putenv keeps the pointers; they point into the child's copy of environment, which lasts
        // until execv.
        for (const std::string &variable : environment)
            putenv(const_cast<char *>(variable.c_str()));
        dup2(errorFd, STDERR_FILENO);
        dup2(helperEnd, helper_protocol::kChannelFd);
        // dup2 clears close-on-exec on the new number, so leakedFd stays open in the helper as a
        // copy of its standard error.
        if (leakedFd >= 0)
            dup2(STDERR_FILENO, leakedFd);
        if (skf::becomeHelperIdentity(identity) != 0)
            _exit(126);
        setenv(skf::kHelperUserVariable, skf::kHelperUser, 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent drops its copies, so the helper holds the only other end and its exit shows as a
    // closed channel.
    close(helperEnd);
    close(errorFd);
    if (pid_ < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        return false;
    }
    std::vector<unsigned char> message;
    // The first message must be the Hello; when none comes, what the helper wrote to standard
    // error goes into the reason.
    if (!receive(message)) {
        error_ = "no Hello; standard error: " + standardError();
        return false;
    }
    if (!parseHello(message, hello_)) {
        error_ = "a malformed Hello of " + std::to_string(message.size()) + " bytes";
        return false;
    }
    return true;
}

bool HelperProcess::send(const std::vector<unsigned char> &message)
{
    // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE; a partial send counts as
    // a failure.
    return ::send(channel_, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size());
}

bool HelperProcess::receive(std::vector<unsigned char> &message)
{
    // One byte more than kMaxMessage, so a datagram longer than allowed comes back as kMaxMessage
    // + 1 bytes rather than looking like a message of allowed size.
    message.assign(wire::kMaxMessage + 1, 0);
    const ssize_t n = recv(channel_, message.data(), message.size(), 0);
    // n is 0 when the helper closed the channel and -1 on the timeout or an error; both leave
    // message empty and return false.
    message.resize(n > 0 ? size_t(n) : 0);
    return n > 0;
}

bool HelperProcess::call(const Message &request, std::vector<unsigned char> &reply)
{
    return send(request.bytes()) && receive(reply);
}

void HelperProcess::closeChannel()
{
    if (channel_ >= 0)
        close(channel_);
    channel_ = -1;
}

int HelperProcess::exitStatus()
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_)
        return -1;
    // Once reaped, pid_ is -1, so the destructor sends no signal and a second call returns -1.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HelperProcess::standardError() const
{
    // Read anew on each call, so it holds whatever the helper has written so far.
    return readFile(errorPath_);
}

} // namespace skfhelpertest
