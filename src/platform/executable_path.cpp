#include "platform/executable_path.hpp"

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/system_text.hpp"
#else
#include <system_error>
#endif

namespace kelmora {

namespace {
constexpr std::string_view kNoPathMessage = "Cannot find the program's own file: {}";
}  // namespace

#ifdef _WIN32
Result<std::filesystem::path> executable_path() {
    // The path may be longer than MAX_PATH; grow until the whole of it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fail(fmt::format(kNoPathMessage, windows_error_text(GetLastError())));
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}
#else
Result<std::filesystem::path> executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(fmt::format(kNoPathMessage, error.message()));
    return path;
}
#endif

}  // namespace kelmora
