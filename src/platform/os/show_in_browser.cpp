#include "platform/os/show_in_browser.hpp"

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelmora {

namespace {

// The browser runs in another working folder than ours, and a relative path starting with
// "-" would read as an option.
std::filesystem::path absolute_or_same(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

}  // namespace

#ifdef _WIN32

void show_backup_in_browser(const std::optional<std::filesystem::path>& backup_file,
                            const std::filesystem::path& backup_folder) {
    std::wstring argument = backup_file ? L"/select," + absolute_or_same(*backup_file).wstring()
                                        : absolute_or_same(backup_folder).wstring();
    // The full path of the system's explorer: a bare name would be searched for in the
    // program's own folder first.
    wchar_t windows_folder[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows_folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring program = std::wstring(windows_folder, length) + L"\\explorer.exe";
    // Windows paths cannot contain quotation marks, so quoting keeps the argument whole.
    std::wstring command = L"\"" + program + L"\" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

#else

void show_backup_in_browser(const std::optional<std::filesystem::path>& backup_file,
                            const std::filesystem::path& backup_folder) {
    // xdg-open cannot select a file, so it opens the folder that holds it.
    auto target = backup_file ? backup_file->parent_path() : backup_folder;
    std::string folder = absolute_or_same(target.empty() ? std::filesystem::path(".") : target).string();
    std::string program = "xdg-open";
    // Prepared before fork: the child only calls fork, exec and _exit.
    char* argv[] = {program.data(), folder.data(), nullptr};
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        // The grandchild becomes the browser; its parent exits at once, so init adopts it and
        // it never waits as a zombie of ours.
        if (fork() == 0) {
            execvp(argv[0], argv);
            _exit(127);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

#endif

}  // namespace kelmora
