// The session ending anyway during a write ("Shut down anyway", a critical end): kelmora.exe's
// practice window, with a write started and slowed by the test switch KELMORA_TEST_SLOW_WRITE,
// gets WM_QUERYENDSESSION (and must hold the session) and then WM_ENDSESSION(TRUE). When that
// message returns the session may end at any moment, so the write's event must be in the backup
// by then. The system then ends the program, as it would. The temporary folder (and with it the
// practice folder, which the switch keeps) is one of this program's own.
// Use: end_session.exe PROGRAM
#include <windows.h>
#include <shellapi.h>

#include "program_window.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

constexpr DWORD kStartTimeoutMs = 60000;  // a fresh Wine prefix takes a while to come up
constexpr DWORD kPollMs = 50;
// Into the first of two program commands, each held back 1.5 s by the switch.
constexpr DWORD kIntoTheWriteMs = 700;
constexpr UINT kHandlerTimeoutMs = 30000;
constexpr wchar_t kBackupName[] = L"88C9B34A710E.rtl8159.json";
constexpr char kWriteEvent[] = "\"kind\": \"write\"";

std::string file_text(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Waits for the window and the backup the read saves; the write starts right after it.
bool wait_for_read(const PROCESS_INFORMATION& child, const std::wstring& backup, HWND& window) {
    for (DWORD waited = 0; waited < kStartTimeoutMs; waited += kPollMs) {
        if (!window) window = find_program_window(child.dwProcessId);
        if (window && exists(backup)) return true;
        if (WaitForSingleObject(child.hProcess, kPollMs) == WAIT_OBJECT_0) return false;
    }
    return false;
}

int fail(const char* what) {
    std::fprintf(stderr, "end_session: %s\n", what);
    return 1;
}

std::wstring own_temporary_folder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    std::wstring folder = std::wstring(base) + L"kelmora-end-session-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

void remove_folder(const std::wstring& folder) {
    std::wstring from = folder + L'\0';
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

int check_end_session(HWND window, const std::wstring& backup) {
    Sleep(kIntoTheWriteMs);
    if (file_text(backup).find(kWriteEvent) != std::string::npos)
        return fail("the write ended before the session did; the test proves nothing");
    DWORD_PTR answer = TRUE;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CRITICAL, SMTO_NORMAL, kHandlerTimeoutMs,
                             &answer))
        return fail("WM_QUERYENDSESSION was not answered");
    if (answer != FALSE) return fail("WM_QUERYENDSESSION during a write did not hold the session");
    if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL, SMTO_NORMAL, kHandlerTimeoutMs, &answer))
        return fail("WM_ENDSESSION was not answered in time");
    if (file_text(backup).find(kWriteEvent) == std::string::npos)
        return fail("WM_ENDSESSION(TRUE) returned before the write's event was in the backup");
    return 0;
}

}  // namespace

int main() {
    if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
        return fail("no display: run the Windows tests under xvfb-run, as scripts/test.sh does");
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count != 2) return fail("usage: end_session.exe PROGRAM");
    std::wstring command = L"\"" + std::wstring(args[1]) + L"\" --simulate";
    LocalFree(args);
    std::wstring folder = own_temporary_folder();
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    SetEnvironmentVariableW(L"KELMORA_TEST_SLOW_WRITE", L"88C9B34A710F");
    auto started = start_program(command);
    if (!started) return fail("the program did not start");
    const PROCESS_INFORMATION child = *started;
    std::wstring backup = folder + L"\\kelmora-practice-" + std::to_wstring(child.dwProcessId) + L"\\" + kBackupName;
    HWND window = nullptr;
    int result = wait_for_read(child, backup, window) ? check_end_session(window, backup)
                                                      : fail("no window, or no backup saved by the read");
    // The session ends: the system ends the program without asking again.
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    remove_folder(folder);
    if (result == 0) std::printf("WM_ENDSESSION waited for the write's event\n");
    return result;
}
