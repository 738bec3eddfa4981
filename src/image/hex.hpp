#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

using Bytes = std::vector<uint8_t>;

std::string hex_spaced(std::span<const uint8_t> bytes);   // "88 C9 B3"
void append_hex_spaced(std::string& out, std::span<const uint8_t> bytes);
std::string hex_compact(std::span<const uint8_t> bytes);  // "88C9B3"
std::string hex2(unsigned value);  // "0A"
std::string hex4(unsigned value);  // "0023"
void append_hex4(std::string& out, uint16_t value);
std::string hex8(uint32_t value);  // "FF0F05C0"

// Little-endian values at a byte offset, as the eFuse and the driver's packets store them.
uint16_t le16(std::span<const uint8_t> bytes, size_t at);
uint32_t le32(std::span<const uint8_t> bytes, size_t at);
std::array<uint8_t, 4> le32_bytes(uint32_t value);  // lowest byte first

bool is_hex_digit(char c);
// MACs and serials reported by the system compare without regard to ASCII letter case.
bool same_text_ignoring_case(std::string_view a, std::string_view b);
// Bytes from an even number of hex digits (either case); nothing for anything else.
std::optional<Bytes> parse_hex(std::string_view text);

}  // namespace kelmora
