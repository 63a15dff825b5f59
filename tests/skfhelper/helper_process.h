// The token library's helper process as the daemon starts it: the program
// with the library's path as its argument and its end of a SOCK_SEQPACKET
// pair as descriptor 3; its standard error goes to a file.
#pragma once

#include "skf/wire.h"

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace skfhelpertest {

struct Refusal {
    uint32_t kind = 0, detail = 0, where = 0;
};

struct Hello {
    uint32_t version = 0;
    uint32_t loaded = 0;
    std::string loadError;
    uint64_t libraryHandle = 0;
    std::string missing;
    std::string confinement;
    std::string unconfined;
    std::vector<Refusal> refusals; // what the library was refused while loading
};

// A message built field by field, wrong ones included.
class Message
{
public:
    Message &u32(uint32_t value) { return raw(&value, sizeof value); }
    Message &u64(uint64_t value) { return raw(&value, sizeof value); }
    Message &field(const std::string &bytes) { return u32(uint32_t(bytes.size())).raw(bytes); }
    Message &raw(const std::string &bytes) { return raw(bytes.data(), bytes.size()); }
    Message &raw(const void *data, size_t size);
    const std::vector<unsigned char> &bytes() const { return data; }

private:
    std::vector<unsigned char> data;
};

class HelperProcess
{
public:
    HelperProcess() = default;
    ~HelperProcess(); // SIGKILL if still running, reaped
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;

    // Starts the helper of the build tree on library, with the variables of
    // environment ("NAME=value") added, and reads its Hello. leakedFd, when
    // not -1, is left open (without close-on-exec) in the helper as that
    // number. False, with the reason in error(), when it did not say Hello.
    bool start(const std::string &library, const std::vector<std::string> &environment = {}, int leakedFd = -1);
    const Hello &hello() const { return hello_; }
    const std::string &error() const { return error_; }
    pid_t pid() const { return pid_; }

    bool send(const std::vector<unsigned char> &message);
    // One datagram from the helper; false when the channel closed first.
    bool receive(std::vector<unsigned char> &message);
    // Sends the request and returns its reply's reader over reply.
    bool call(const Message &request, std::vector<unsigned char> &reply);
    void closeChannel();
    // Waits for the helper to end: its exit status, or -1 when a signal
    // ended it.
    int exitStatus();
    std::string standardError() const;

private:
    pid_t pid_ = -1;
    int channel_ = -1;
    std::string errorPath_;
    std::string error_;
    Hello hello_;
};

} // namespace skfhelpertest
