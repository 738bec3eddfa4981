#include "core/sha256.hpp"

#include <fmt/format.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace kelmora {

#ifdef _WIN32
Sha256Digest sha256(std::span<const uint8_t> data) {
    Sha256Digest digest{};
    // BCRYPT_SHA256_ALG_HANDLE is a pseudo-handle: no provider to open or close.
    NTSTATUS status = BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0,
                                 const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()),
                                 digest.data(), static_cast<ULONG>(digest.size()));
    if (status != 0) std::abort();  // cannot happen for a built-in algorithm; never hash wrongly
    return digest;
}
#else
Sha256Digest sha256(std::span<const uint8_t> data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        std::abort();  // a digest we cannot trust must never identify an image
    return digest;
}
#endif

std::string sha256_hex(std::span<const uint8_t> data) {
    std::string out;
    for (uint8_t b : sha256(data)) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace kelmora
