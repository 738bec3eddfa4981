#include "platform/os/program_arguments.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/os/windows/system_text.hpp"
#endif

namespace kelmora {

#ifdef _WIN32
std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return args;
}
#else
std::vector<std::string> program_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
#endif

}  // namespace kelmora
