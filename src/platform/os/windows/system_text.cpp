#include "platform/os/windows/system_text.hpp"

#include "platform/os/system_texts.hpp"

namespace kelmora {

std::string windows_error_text(DWORD error) {
    wchar_t* message = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length == 0 ? "" : utf8_from_wide(std::wstring_view(message, length));
    LocalFree(message);
    return system_error_text(text, error);
}

std::string utf8_from_wide(std::wstring_view text) {
    return utf8_from_utf16(std::u16string(text.begin(), text.end()));
}

std::wstring wide_from_ascii(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace kelmora
