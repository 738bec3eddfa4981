#include "image/hex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kelmora {

namespace {
// The planners render every plan's report on each editor frame, so byte text is built by
// table lookup rather than through the formatter.
constexpr char kDigits[] = "0123456789ABCDEF";

void append_hex2(std::string& out, uint8_t value) {
    out += kDigits[value >> 4];
    out += kDigits[value & 0xF];
}
}  // namespace

std::string hex_spaced(std::span<const uint8_t> bytes) {
    std::string out;
    append_hex_spaced(out, bytes);
    return out;
}

void append_hex_spaced(std::string& out, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    size_t at = out.size();
    out.resize(at + bytes.size() * 3 - 1, ' ');
    for (uint8_t value : bytes) {
        out[at] = kDigits[value >> 4];
        out[at + 1] = kDigits[value & 0xF];
        at += 3;
    }
}

std::string hex_compact(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) append_hex2(out, b);
    return out;
}

std::string hex2(unsigned value) {
    if (value <= 0xFF) {
        std::string out;
        append_hex2(out, static_cast<uint8_t>(value));
        return out;
    }
    return fmt::format("{:02X}", value);
}
std::string hex4(unsigned value) { return fmt::format("{:04X}", value); }

void append_hex4(std::string& out, uint16_t value) {
    append_hex2(out, static_cast<uint8_t>(value >> 8));
    append_hex2(out, static_cast<uint8_t>(value & 0xFF));
}
std::string hex8(uint32_t value) { return fmt::format("{:08X}", value); }

uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::array<uint8_t, 4> le32_bytes(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

static uint8_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
}

std::optional<Bytes> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1])) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hex_value(text[i]) << 4 | hex_value(text[i + 1])));
    }
    return out;
}

}  // namespace kelmora
