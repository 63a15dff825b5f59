// OpenSSL-backed primitives of the simulated token.
#ifndef SKFSIM_CRYPTO_H
#define SKFSIM_CRYPTO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skfsim {

constexpr size_t kSm4BlockSize = 16;
constexpr size_t kSm4KeySize = 16;

// Random bytes from OpenSSL's generator; false if it failed.
bool randomBytes(uint8_t *out, size_t size);
std::string randomBytes(size_t size);

std::string sha256(std::string_view data);
bool equalInConstantTime(std::string_view a, std::string_view b);

// SM4 in ECB mode without padding; size must be a multiple of the block size.
// out may equal in. False if OpenSSL failed.
bool sm4Ecb(bool encrypt, const uint8_t *key, const uint8_t *in, size_t size, uint8_t *out);

} // namespace skfsim

#endif
