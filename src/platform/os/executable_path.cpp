#include "platform/os/executable_path.hpp"

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/os/windows/system_text.hpp"
#else
#include <cstdlib>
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

std::optional<std::filesystem::path> user_data_folder() { return std::nullopt; }
#else
Result<std::filesystem::path> executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(fmt::format(kNoPathMessage, error.message()));
    return path;
}

std::optional<std::filesystem::path> user_data_folder() {
    // Only absolute settings count: a relative one would depend on where the program was started.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && std::filesystem::path(data_home).is_absolute()) return std::filesystem::path(data_home);
    const char* home = std::getenv("HOME");
    if (home && std::filesystem::path(home).is_absolute()) return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}
#endif

}  // namespace kelmora
