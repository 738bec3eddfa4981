#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

// What the system says, in the program's own form. Pure text work, so it is the same and
// tested on every system, although only Windows hands out HRESULTs and UTF-16.

// A Windows error as an HRESULT: "0x8007" followed by the error's low 16 bits, upper-case.
std::string hresult_text(uint32_t error);

// The system's message for an error followed by its HRESULT in parentheses, or the HRESULT
// alone when the system has no message. Trailing line breaks of the message are dropped.
std::string system_error_text(std::string_view message, uint32_t error);

// UTF-16 from the system as UTF-8; a unit that is not part of a valid character becomes
// U+FFFD, so a damaged registry or adapter name never stops discovery.
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace kelmora
