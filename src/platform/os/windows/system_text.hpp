#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace kelmora {

// The system's message for a Windows error with its HRESULT: "{message} (0x8007XXXX)".
std::string windows_error_text(DWORD error);

// Text the system gave as UTF-16, as UTF-8.
std::string utf8_from_wide(std::wstring_view text);

// A text made only of ASCII characters (a checked GUID, a fixed name) as UTF-16.
std::wstring wide_from_ascii(std::string_view text);

}  // namespace kelmora
