#pragma once
#include "image/identity.hpp"
#include "image/result.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kelmora {

// Fills the span with random bytes, or fails with the reason the source could not.
using RandomSource = std::function<Status(std::span<uint8_t>)>;

// Safe keeps the adapter's maker part (the first three bytes) and draws the other three;
// Advanced draws a locally administered unicast address.
enum class MacMode : uint8_t { Safe, Advanced };

// How often a value is drawn again before giving up: a space this close to full is not worth
// searching, and the user is told instead of the window hanging.
constexpr int kUniqueDraws = 64;

// A writable MAC that is none of the excluded ones (MAC texts in any case, separators allowed):
// never all zeros, broadcast or multicast. `current` gives the maker part in Safe.
Result<MacAddress> unique_mac(MacMode mode, const MacAddress& current, std::span<const std::string> excluded,
                              const RandomSource& random);

// A custom serial (15 upper-case hex digits) that is none of the excluded ones, never all zeros,
// and never of the form "003" + 12 digits, which reads as the serial of that MAC.
Result<std::string> unique_serial(std::span<const std::string> excluded, const RandomSource& random);

}  // namespace kelmora
