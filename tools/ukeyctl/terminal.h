// Reading lines from the terminal or from standard input, with the terminal's
// echo switched off for secrets.
#pragma once

#include <QByteArray>

#include <signal.h>
#include <termios.h>

namespace ukeyctl {

// An open file descriptor, closed by the destructor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor &&other) noexcept;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The controlling terminal opened for reading and writing; invalid when the
// process has none.
FileDescriptor openTerminal();

enum class LineRead { Line, EndOfInput, Interrupted };

// Reads up to the next line end, which is not kept. Interrupted means a signal
// arrived while HiddenInput was in force (Ctrl-C at the prompt).
LineRead readLine(int fd, QByteArray &line);

void writeText(int fd, const QByteArray &text);

// Overwrites the bytes of a buffer that held a secret.
void wipe(QByteArray &secret);

// While alive: the terminal does not echo what is typed, and SIGINT, SIGTERM
// and SIGHUP interrupt a pending read instead of ending the process, so that
// the caller can restore the terminal and cancel cleanly. The destructor puts
// back the terminal's settings and the signal dispositions.
class HiddenInput {
public:
    explicit HiddenInput(int terminalFd);
    ~HiddenInput();
    HiddenInput(const HiddenInput &) = delete;
    HiddenInput &operator=(const HiddenInput &) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    const int fd_;
    bool restoreTerminal_ = false;
    struct termios saved_ {};
    struct sigaction savedActions_[3] {};
};

}  // namespace ukeyctl
