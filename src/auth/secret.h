// Secrets in memory: the 8-bit copy of a password or a key, wiped when it
// goes out of scope.
#pragma once

#include <QByteArray>
#include <QString>

#include <string.h>

class SecretBytes
{
public:
    explicit SecretBytes(const QString &text) : bytes(text.toLocal8Bit()) {}
    ~SecretBytes() { explicit_bzero(bytes.data(), size_t(bytes.size())); }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    // Zero-terminated, as the token library takes PINs.
    char *data() { return bytes.data(); }

private:
    QByteArray bytes;
};

// Wipes a fixed buffer when it goes out of scope.
template <size_t N>
struct WipedBuffer {
    unsigned char bytes[N] = {};
    ~WipedBuffer() { explicit_bzero(bytes, N); }
};
