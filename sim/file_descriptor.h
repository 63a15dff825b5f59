// Owning wrapper of a POSIX file descriptor.
#ifndef SKFSIM_FILE_DESCRIPTOR_H
#define SKFSIM_FILE_DESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace skfsim {

class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            (void)::close(fd_); // nothing useful can be done about a failed close here
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

} // namespace skfsim

#endif
