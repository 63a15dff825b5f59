// The call journal: with SKFSIM_LOG set, one line per call is appended,
//   pid=<pid> [at=<ms>] <EntryPoint> <inputs> rc=0x<8 hex digits> <outputs>
// each input and output a key=value pair. PINs and keys appear only as lengths.
#ifndef SKFSIM_JOURNAL_H
#define SKFSIM_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace skfsim {

class JournalLine
{
public:
    // Keys of one side of the line (inputs or outputs).
    class Fields
    {
    public:
        Fields &handle(const char *key, const void *handle);
        Fields &name(const char *key, const char *text);        // escaped, "(null)" for NULL
        Fields &name(const char *key, const std::string &text); // escaped
        Fields &number(const char *key, uint64_t value);
        // Length of a C string (a PIN: never its bytes), "(null)" for NULL.
        Fields &length(const char *key, const char *text);
        Fields &code(const char *key, uint32_t value); // 0x + 8 hex digits
        // Hex of at most the first 4096 bytes, "(null)" for NULL.
        Fields &bytes(const char *key, const uint8_t *data, size_t size);
        Fields &text(const char *key, const std::string &value); // as given
        const std::string &str() const { return text_; }

    private:
        std::string text_;
    };

    explicit JournalLine(const char *entry);

    Fields &in() { return inputs_; }
    Fields &out() { return outputs_; }
    // Appends the line with the return code to the journal file, if any.
    void write(uint32_t rc) const;

private:
    const char *entry_;
    uint64_t startedMs_; // when the call began
    Fields inputs_;
    Fields outputs_;
};

} // namespace skfsim

#endif
