#pragma once
#include "image/hex.hpp"
#include "image/result.hpp"

#include <string_view>

namespace kelmora {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);

// Strict decoder: length a multiple of 4, "=" only at the end of the last group (at most
// two), only the standard alphabet. Unused low bits of the last digit are ignored.
Result<Bytes> base64_decode(std::string_view text);

}  // namespace kelmora
