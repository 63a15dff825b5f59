// Messages between the daemon and the token library's helper process: a
// sequence of fields, each a 32-bit number, a 64-bit number or a length and
// that many bytes, in the machine's byte order (both ends are one machine).
// A reader refuses a field that runs past the message, a byte field longer
// than the caller allows, and trailing bytes: a malformed message is a failed
// call, never memory read or written out of bounds.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <string>

namespace wire {

// Every message fits one datagram of this size.
constexpr size_t kMaxMessage = 8192;

class Writer
{
public:
    void u32(uint32_t value) { put(&value, sizeof value); }
    void u64(uint64_t value) { put(&value, sizeof value); }
    void bytes(const void *data, size_t size)
    {
        u32(uint32_t(size));
        put(data, size);
    }
    void text(const char *s) { bytes(s, s ? strnlen(s, kMaxMessage) : 0); }

    // Marks the message as one that must not be sent.
    void refuse() { fits = false; }
    // False once a field did not fit: the message must not be sent.
    bool ok() const { return fits; }
    const unsigned char *data() const { return buffer; }
    size_t size() const { return used; }
    // Secrets pass through: the buffer is wiped when the writer goes.
    ~Writer() { wipe(buffer, used); }

    static void wipe(void *p, size_t n)
    {
        volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
        while (n--)
            *v++ = 0;
    }

private:
    void put(const void *data, size_t size)
    {
        if (!fits || size > sizeof buffer - used) {
            fits = false;
            return;
        }
        if (size)
            memcpy(buffer + used, data, size);
        used += size;
    }

    unsigned char buffer[kMaxMessage];
    size_t used = 0;
    bool fits = true;
};

class Reader
{
public:
    Reader(const unsigned char *data, size_t size) : p(data), left(size) {}

    bool u32(uint32_t &value) { return take(&value, sizeof value); }
    bool u64(uint64_t &value) { return take(&value, sizeof value); }
    // A byte field of at most max bytes, copied into out; *size gets its length.
    bool bytes(void *out, size_t max, size_t *size)
    {
        uint32_t length = 0;
        if (!u32(length) || length > max || length > left)
            return fail();
        if (length)
            memcpy(out, p, length);
        p += length;
        left -= length;
        *size = length;
        return true;
    }
    // A byte field of exactly size bytes.
    bool exactly(void *out, size_t size)
    {
        size_t got = 0;
        return bytes(out, size, &got) && (got == size || fail());
    }
    // A byte field of at most max bytes as a string (it may hold NULs).
    bool text(std::string &out, size_t max)
    {
        uint32_t length = 0;
        if (!u32(length) || length > max || length > left)
            return fail();
        out.assign(reinterpret_cast<const char *>(p), length);
        p += length;
        left -= length;
        return true;
    }
    // True when every field was read and nothing is left over.
    bool complete() const { return good && left == 0; }
    bool ok() const { return good; }

private:
    bool take(void *out, size_t size)
    {
        if (!good || size > left)
            return fail();
        memcpy(out, p, size);
        p += size;
        left -= size;
        return true;
    }
    bool fail()
    {
        good = false;
        return false;
    }

    const unsigned char *p;
    size_t left;
    bool good = true;
};

} // namespace wire
