#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace ukeyctl {
namespace {

// Set by the signal handler; a read that fails with EINTR then counts as interrupted.
volatile sig_atomic_t interrupted = 0;

void noteInterruption(int)
{
    interrupted = 1;
}

}  // namespace

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileDescriptor openTerminal()
{
    return FileDescriptor(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
}

LineRead readLine(int fd, QByteArray &line)
{
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (interrupted)
                return LineRead::Interrupted;
            continue;
        }
        if (n <= 0)
            return line.isEmpty() ? LineRead::EndOfInput : LineRead::Line;
        if (c == '\n')
            return LineRead::Line;
        line.append(c);
    }
}

void writeText(int fd, const QByteArray &text)
{
    const char *p = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;   // nowhere to show it; the read that follows still works
        p += n;
        left -= n;
    }
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

HiddenInput::HiddenInput(int terminalFd) : fd_(terminalFd)
{
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: the pending read returns EINTR
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &savedActions_[i]);

    if (tcgetattr(fd_, &saved_) == 0) {
        struct termios quiet = saved_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        restoreTerminal_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
}

HiddenInput::~HiddenInput()
{
    if (restoreTerminal_)
        tcsetattr(fd_, TCSAFLUSH, &saved_);
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &savedActions_[i], nullptr);
}

}  // namespace ukeyctl
