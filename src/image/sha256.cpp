#include "image/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace kelmora {

#ifdef _WIN32
namespace {

// Opened once and kept for the life of the process; a provider handle may be used from any
// thread, and each digest gets a hash object of its own.
BCRYPT_ALG_HANDLE sha256_provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            std::abort();  // a system without SHA-256 cannot identify images at all
        return handle;
    }();
    return provider;
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> data) {
    Sha256Digest digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0));
    // The call takes at most 4 GiB at a time.
    constexpr size_t kChunk = 0x40000000;
    for (size_t done = 0; ok && done < data.size(); done += kChunk) {
        auto part = data.subspan(done, std::min(kChunk, data.size() - done));
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(part.data()), static_cast<ULONG>(part.size()), 0));
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash) BCryptDestroyHash(hash);
    if (!ok) std::abort();  // a digest we cannot trust must never identify an image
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
