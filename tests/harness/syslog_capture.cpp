// Reading the sandbox's syslog capture.
#include "ukeytest.h"

#include "harness_internal.h"
#include "skf/loader_lines.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace ukeytest {
namespace {

constexpr char kSyncMessage[] = "sandbox-sync";
constexpr int kSyncTimeoutMs = 5000;

// Owns one descriptor and closes it on destruction. Copying is deleted and a move leaves the
// source at -1, so each descriptor is closed once.
class UniqueFd
{
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A datagram socket with a kernel-chosen abstract address, so that the syslog
// listener can answer it.
UniqueFd boundDatagramSocket()
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_un autobind{AF_UNIX, {}};
    // A bind address length of only sizeof(sa_family_t) asks Linux to autobind. If socket itself
    // failed, the -1 descriptor is returned as it is and the caller checks it.
    if (fd.get() >= 0 && ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&autobind), sizeof(sa_family_t)) != 0)
        return UniqueFd(-1);
    return fd;
}

bool sendToDevLog(int fd, const char *message)
{
    sockaddr_un devLog{AF_UNIX, {}};
    // Copying at most sizeof - 1 bytes keeps the zero-initialized last byte as the terminator.
    std::strncpy(devLog.sun_path, "/dev/log", sizeof(devLog.sun_path) - 1);
    return ::sendto(fd, message, std::strlen(message), 0, reinterpret_cast<const sockaddr *>(&devLog), sizeof(devLog))
           >= 0;
}

bool awaitAnswer(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    // Gives up after kSyncTimeoutMs (5000 ms) when nothing arrives. poll returns 1 only when the
    // single descriptor is readable.
    if (::poll(&ready, 1, kSyncTimeoutMs) != 1)
        return false;
    char answer[sizeof(kSyncMessage)] = {};
    // The buffer holds 13 bytes for the 12-character message, so only an answer of exactly 12
    // bytes succeeds. A longer datagram is cut to 13 bytes and fails, and so does a shorter one.
    return ::recv(fd, answer, sizeof(answer), 0) == ssize_t(std::strlen(kSyncMessage));
}

} // namespace

namespace detail {

void syncSyslog()
{
    const UniqueFd fd = boundDatagramSocket();
    // A failure at any step (socket, send or answer) is reported once as a test failure, and the
    // caller carries on regardless.
    if (fd.get() < 0 || !sendToDevLog(fd.get(), kSyncMessage) || !awaitAnswer(fd.get()))
        ADD_FAILURE() << "the sandbox's syslog capture on /dev/log does not answer";
}

} // namespace detail

QStringList syslogLines()
{
    detail::syncSyslog();
    QFile file(QString::fromLocal8Bit(qgetenv("SANDBOX_SYSLOG")));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read $SANDBOX_SYSLOG (" << file.fileName().toStdString() << ")";
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // The final newline leaves an empty last element, which is dropped: "a\nb\n" splits into ["a",
    // "b", ""] and becomes ["a", "b"]. An empty file gives [""], which becomes [].
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace ukeytest

namespace ukeytest {

bool isLibraryHelperNews(const QString &line)
{
    // True only for a line that starts with kComplaint and also contains one of the two phrases. A
    // complaint that contains neither phrase is not news.
    return line.startsWith(QLatin1String(loader_lines::kComplaint))
           && (line.contains(QLatin1String(loader_lines::kRunsInProcess))
               || line.contains(QLatin1String(loader_lines::kNotFullyConfined)));
}

} // namespace ukeytest
