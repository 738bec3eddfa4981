#include "platform/os/system_texts.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

constexpr uint32_t kHresultWin32 = 0x80070000;
constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
    auto byte = [&](uint32_t value) { out += static_cast<char>(value); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string hresult_text(uint32_t error) {
    return fmt::format("0x{:08X}", kHresultWin32 | (error & 0xFFFF));
}

std::string system_error_text(std::string_view message, uint32_t error) {
    size_t end = message.find_last_not_of(" \t\r\n");
    std::string_view trimmed = end == std::string_view::npos ? "" : message.substr(0, end + 1);
    if (trimmed.empty()) return hresult_text(error);
    return fmt::format("{} ({})", trimmed, hresult_text(error));
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<char32_t>(text[++i]) - 0xDC00));
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace kelmora
