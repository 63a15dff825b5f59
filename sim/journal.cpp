// Building and appending call journal lines, one write per line.
#include "journal.h"

#include "file_descriptor.h"
#include "text.h"
#include "token_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace skfsim {
namespace {

// Names are C strings from the caller: read no further than this.
constexpr size_t kMaxJournalNameLength = 1024;
constexpr size_t kMaxJournalDataLength = 4096;

void appendKey(std::string &text, const char *key)
{
    text.push_back(' ');
    text += key;
    text.push_back('=');
}

} // namespace

JournalLine::JournalLine(const char *entry) : entry_(entry), startedMs_(wallClockMs()) {}

JournalLine::Fields &JournalLine::Fields::handle(const char *key, const void *handle)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
    appendKey(text_, key);
    text_ += buffer;
    return *this;
}

JournalLine::Fields &JournalLine::Fields::name(const char *key, const char *value)
{
    appendKey(text_, key);
    text_ += value ? escapeBytes(std::string(value, boundedLength(value, kMaxJournalNameLength))) : "(null)";
    return *this;
}

JournalLine::Fields &JournalLine::Fields::name(const char *key, const std::string &value)
{
    appendKey(text_, key);
    text_ += escapeBytes(value);
    return *this;
}

JournalLine::Fields &JournalLine::Fields::number(const char *key, uint64_t value)
{
    appendKey(text_, key);
    text_ += std::to_string(value);
    return *this;
}

JournalLine::Fields &JournalLine::Fields::length(const char *key, const char *value)
{
    appendKey(text_, key);
    text_ += value ? std::to_string(boundedLength(value, kMaxJournalNameLength)) : "(null)";
    return *this;
}

JournalLine::Fields &JournalLine::Fields::code(const char *key, uint32_t value)
{
    appendKey(text_, key);
    text_ += hex32(value);
    return *this;
}

JournalLine::Fields &JournalLine::Fields::bytes(const char *key, const uint8_t *data, size_t size)
{
    appendKey(text_, key);
    text_ += data ? toHex(data, size < kMaxJournalDataLength ? size : kMaxJournalDataLength) : "(null)";
    return *this;
}

JournalLine::Fields &JournalLine::Fields::text(const char *key, const std::string &value)
{
    appendKey(text_, key);
    text_ += value;
    return *this;
}

void JournalLine::write(uint32_t rc) const
{
    const char *path = std::getenv("SKFSIM_LOG");
    if (!path || !*path)
        return;
    // With SKFSIM_LOG_TIMES set, each line also says when the call was made
    // (milliseconds since the epoch, as skfsim's listing delays count them).
    const char *times = std::getenv("SKFSIM_LOG_TIMES");
    const std::string at = times && *times ? "at=" + std::to_string(startedMs_) + " " : std::string();
    const std::string line = "pid=" + std::to_string(::getpid()) + " " + at + entry_ + inputs_.str()
                             + " rc=" + hex32(rc) + outputs_.str() + "\n";
    FileDescriptor fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return; // the journal is a test aid: a call never fails for want of it
    // One write per line: O_APPEND keeps lines of several processes whole.
    const ssize_t written = ::write(fd.get(), line.data(), line.size());
    (void)written; // a short journal write is not the caller's problem
}

} // namespace skfsim
