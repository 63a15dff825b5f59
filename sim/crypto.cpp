// The simulated token's cryptography on OpenSSL: random bytes, SHA-256, constant-time comparison, SM4 in ECB mode.
#include "crypto.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace skfsim {
namespace {

// Deleter for the cipher context, so that each early return in sm4Ecb frees it without an explicit
// call.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

} // namespace

bool randomBytes(uint8_t *out, size_t size)
{
    // RAND_bytes takes an int length, so a size above INT32_MAX is refused rather than cast into a
    // wrong or negative count.
    return size <= INT32_MAX && RAND_bytes(out, static_cast<int>(size)) == 1;
}

std::string randomBytes(size_t size)
{
    // Generator failure gives an empty string, which is also the result for a size of zero.
    std::string out(size, '\0');
    if (!randomBytes(reinterpret_cast<uint8_t *>(out.data()), size))
        return {};
    return out;
}

std::string sha256(std::string_view data)
{
    // EVP_MAX_MD_SIZE fits any digest; for SHA-256 length comes back as 32, and an empty string
    // means OpenSSL failed.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char *>(digest), length);
}

bool equalInConstantTime(std::string_view a, std::string_view b)
{
    // Lengths are compared first because CRYPTO_memcmp needs two equal-sized buffers; only the
    // contents are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool sm4Ecb(bool encrypt, const uint8_t *key, const uint8_t *in, size_t size, uint8_t *out)
{
    if (size % kSm4BlockSize != 0 || size > INT32_MAX)
        return false;
    CipherContext context(EVP_CIPHER_CTX_new());
    // Padding is off, so a whole number of blocks is ciphered as given; Final then adds nothing,
    // and 32 bytes in give 32 bytes out.
    if (!context || EVP_CipherInit_ex(context.get(), EVP_sm4_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return false;
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(size)) != 1
        || EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return false;
    return static_cast<size_t>(written + finalWritten) == size;
}

} // namespace skfsim
