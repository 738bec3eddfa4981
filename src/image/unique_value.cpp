#include "image/unique_value.hpp"

#include "image/hex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace kelmora {

namespace {

constexpr uint8_t kMulticastBit = 0x01;
constexpr uint8_t kLocallyAdministeredBit = 0x02;
constexpr size_t kMakerBytes = 3;
constexpr std::string_view kMacSerialPrefix = "003";

// Upper-case hex digits only, so that 88:c9:b3:4a:71:0e and 88C9B34A710E are one value.
std::string comparable(std::string_view text) { return hex_filter(text, text.size()); }

// Hashed: thousands of backed-up values are gathered at every press.
std::unordered_set<std::string> comparable_set(std::span<const std::string> texts) {
    std::unordered_set<std::string> set;
    set.reserve(texts.size());
    for (const auto& text : texts) set.insert(comparable(text));
    return set;
}

bool writable(const MacAddress& mac) {
    bool all_zero = std::ranges::all_of(mac.bytes, [](uint8_t b) { return b == 0x00; });
    bool broadcast = std::ranges::all_of(mac.bytes, [](uint8_t b) { return b == 0xFF; });
    return !all_zero && !broadcast && (mac.bytes[0] & kMulticastBit) == 0;
}

Result<MacAddress> draw_mac(MacMode mode, const MacAddress& current, const RandomSource& random) {
    MacAddress mac;
    if (auto drawn = random(mac.bytes); !drawn) return fail(drawn.error());
    if (mode == MacMode::Safe) {
        std::copy_n(current.bytes.begin(), kMakerBytes, mac.bytes.begin());
    } else {
        mac.bytes[0] = static_cast<uint8_t>((mac.bytes[0] & ~kMulticastBit) | kLocallyAdministeredBit);
    }
    return mac;
}

// Sixty random bits as fifteen hex digits.
Result<std::string> draw_serial(const RandomSource& random) {
    std::array<uint8_t, 8> bytes{};
    if (auto drawn = random(bytes); !drawn) return fail(drawn.error());
    return hex_compact(bytes).substr(1);
}

}  // namespace

Result<MacAddress> unique_mac(MacMode mode, const MacAddress& current, std::span<const std::string> excluded,
                              const RandomSource& random) {
    auto taken = comparable_set(excluded);
    for (int draw = 0; draw < kUniqueDraws; ++draw) {
        auto mac = draw_mac(mode, current, random);
        if (!mac) return fail(mac.error());
        if (writable(*mac) && !taken.contains(mac->canonical())) return *mac;
    }
    return fail(fmt::format("No unused MAC address was found in {} draws; nothing was changed.", kUniqueDraws));
}

Result<std::string> unique_serial(std::span<const std::string> excluded, const RandomSource& random) {
    auto taken = comparable_set(excluded);
    for (int draw = 0; draw < kUniqueDraws; ++draw) {
        auto serial = draw_serial(random);
        if (!serial) return fail(serial.error());
        bool zeros = serial->find_first_not_of('0') == std::string::npos;
        if (!zeros && !serial->starts_with(kMacSerialPrefix) && !taken.contains(*serial)) return *serial;
    }
    return fail(fmt::format("No unused serial was found in {} draws; nothing was changed.", kUniqueDraws));
}

}  // namespace kelmora
