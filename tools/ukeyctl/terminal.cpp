// The terminal: lines read with echo off, a read that Ctrl-C interrupts, and the terminal's modes put back when the
// read ends.
#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace ukeyctl {
namespace {

// What the signal handler of the HiddenInput in force works with: the write end
// of its interruption pipe, and the last signal caught.
volatile sig_atomic_t interruptionWriteFd = -1;
volatile sig_atomic_t caughtSignal = 0;

// May run on any of the process's threads, at any moment.
void noteInterruption(int signal)
{
    const int savedErrno = errno;
    caughtSignal = signal;
    const char byte = 1;
    (void)!::write(interruptionWriteFd, &byte, 1); // when full, the pipe holds the news already
    errno = savedErrno;
}

// True once fd has something to read or is at its end; false once
// interruptionFd (none when negative) has, even when fd has too, or when poll
// fails: a read then could wait past any signal.
bool inputBeforeInterruption(int fd, int interruptionFd)
{
    struct pollfd watched[2] = {{interruptionFd, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && watched[0].revents == 0;
    }
}

// True once fd takes output again (a terminal holds it after Ctrl-S).
bool roomToWrite(int fd)
{
    struct pollfd watched = {fd, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

void drain(int fd)
{
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

} // namespace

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
    // Non-blocking: readLine() waits in poll(), where a signal can end the wait.
    return FileDescriptor(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
}

bool openPipe(Pipe &pipe)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    pipe.readEnd = FileDescriptor(ends[0]);
    pipe.writeEnd = FileDescriptor(ends[1]);
    return true;
}

LineRead readLine(int fd, QByteArray &line, int interruptionFd)
{
    line.clear();
    for (;;) {
        if (!inputBeforeInterruption(fd, interruptionFd))
            return interruptionFd >= 0 ? LineRead::Interrupted : LineRead::EndOfInput;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        // EAGAIN: what poll() saw is gone, flushed by Ctrl-C on the terminal.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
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
        if (n < 0 && (errno == EINTR || (errno == EAGAIN && roomToWrite(fd))))
            continue;
        if (n <= 0)
            return; // nowhere to show it; the read that follows still works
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

HiddenInput::HiddenInput(int terminalFd, const Pipe &interruption)
    : fd_(terminalFd),
      interruptionFd_(interruption.readEnd.get())
{
    drain(interruptionFd_); // from a signal that came after an earlier prompt's line
    caughtSignal = 0;
    interruptionWriteFd = interruption.writeEnd.get();
    struct sigaction action {
    };
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // the pipe, not EINTR, tells the read about the signal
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
    interruptionWriteFd = -1;
    if (caughtSignal != 0 && !interruptionReported_)
        raise(caughtSignal); // came after the line: as if it came now
}

LineRead HiddenInput::readLine(QByteArray &line)
{
    const LineRead result = ukeyctl::readLine(fd_, line, interruptionFd_);
    interruptionReported_ = result == LineRead::Interrupted;
    return result;
}

} // namespace ukeyctl
