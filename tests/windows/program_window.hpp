#pragma once
// The "Kelmora" window a started program shows, for the Windows test programs that drive it
// from outside the way the system does.
#include <windows.h>

#include <optional>
#include <string>

// The program started with this command line, its thread handle already closed; none when it
// did not start.
inline std::optional<PROCESS_INFORMATION> start_program(std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        return std::nullopt;
    CloseHandle(child.hThread);
    return child;
}

// The shown window titled "Kelmora" of that process, or none yet.
inline HWND find_program_window(DWORD process_id) {
    struct Search {
        DWORD process_id;
        HWND found;
    } search{process_id, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* wanted = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t title[64] = {};
            GetWindowTextW(window, title, 64);
            if (owner != wanted->process_id || !IsWindowVisible(window) || std::wstring(title) != L"Kelmora")
                return TRUE;
            wanted->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
