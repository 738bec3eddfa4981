#pragma once
#include "image/result.hpp"

#include <cstdint>
#include <span>

namespace kelmora {

// Fills the span from the operating system's random source; fails with the system's reason.
Status system_random_bytes(std::span<uint8_t> bytes);

}  // namespace kelmora
