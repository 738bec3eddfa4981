#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kelmora {

using Sha256Digest = std::array<uint8_t, 32>;

// The one place a digest is computed: OpenSSL on Linux, BCrypt on Windows.
Sha256Digest sha256(std::span<const uint8_t> data);

// 64 lower-case hex digits.
std::string sha256_hex(std::span<const uint8_t> data);

}  // namespace kelmora
