// Reading lines from the terminal or from standard input, with the terminal's
// echo switched off for secrets.
#pragma once

#include <QByteArray>

#include <signal.h>
#include <termios.h>

namespace ukeyctl {

// An open file descriptor, closed by the destructor.
class FileDescriptor
{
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

// The controlling terminal opened for reading and writing, without blocking
// (readLine() and writeText() wait in poll()); invalid when the process has none.
FileDescriptor openTerminal();

// A pipe whose ends never block and are closed on exec.
struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// False, with errno set, when no pipe can be made.
bool openPipe(Pipe &pipe);

enum class LineRead { Line, EndOfInput, Interrupted };

// Reads up to the next line end, which is not kept, waiting in poll(). With an
// interruptionFd, waits on it too: Interrupted means it became readable before
// the line was complete (see HiddenInput).
LineRead readLine(int fd, QByteArray &line, int interruptionFd = -1);

void writeText(int fd, const QByteArray &text);

// Overwrites the bytes of a buffer that held a secret.
void wipe(QByteArray &secret);

// While alive: the terminal does not echo what is typed, and SIGINT, SIGTERM
// and SIGHUP, instead of ending the process, write a byte to the interruption
// pipe. readLine() waits on that pipe as well as on the terminal, so a signal
// cancels the read whenever it arrives, before the read starts as well as
// during it, and the caller can restore the terminal and cancel cleanly. The
// destructor puts back the terminal's settings and the signal dispositions; a
// signal that arrived once the line was complete then takes its usual effect.
class HiddenInput
{
public:
    HiddenInput(int terminalFd, const Pipe &interruption);
    ~HiddenInput();
    HiddenInput(const HiddenInput &) = delete;
    HiddenInput &operator=(const HiddenInput &) = delete;

    // One line from the terminal; Interrupted once one of the signals came.
    LineRead readLine(QByteArray &line);

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    const int fd_;
    const int interruptionFd_;
    bool restoreTerminal_ = false;
    bool interruptionReported_ = false;
    struct termios saved_ {
    };
    struct sigaction savedActions_[3]{};
};

} // namespace ukeyctl
