// Starts a windowed program, waits until its "Kelmora" window is shown and its frame loop runs, closes it
// the way the title bar's close button does (WM_CLOSE) and passes the program's exit code on. With
// --minimise first, the window is minimised and restored before the close, and must keep answering
// in between (a minimised window has no client area to lay the page out in).
// Use: close_window.exe [--minimise] PROGRAM [ARGUMENTS...]
#include <windows.h>
#include <shellapi.h>

#include "program_window.hpp"

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kStartTimeoutMs = 60000;  // a fresh Wine prefix takes a while to come up
constexpr DWORD kRunningMs = 3000;  // about 30 frames of a job's redraw period
constexpr DWORD kAnswerTimeoutMs = 5000;
constexpr DWORD kExitTimeoutMs = 20000;
constexpr DWORD kPollMs = 100;

HWND wait_for_window(const PROCESS_INFORMATION& child) {
    for (DWORD waited = 0; waited < kStartTimeoutMs; waited += kPollMs) {
        if (HWND found = find_program_window(child.dwProcessId)) return found;
        if (WaitForSingleObject(child.hProcess, kPollMs) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

// A frame loop that is running answers a message at once; one that hangs or crashed in its
// first frames does not. (What the frames draw is checked by the preview tests, which go
// through the same window code; Wine's desktop copy does not show Direct3D contents.)
bool keeps_answering(HWND window, HANDLE process) {
    for (DWORD waited = 0; waited < kRunningMs; waited += kPollMs) {
        DWORD_PTR ignored = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &ignored)) return false;
        if (WaitForSingleObject(process, kPollMs) == WAIT_OBJECT_0) return false;
    }
    return true;
}

bool minimised_and_restored(HWND window, HANDLE process) {
    ShowWindow(window, SW_MINIMIZE);
    if (!IsIconic(window) || !keeps_answering(window, process)) return false;
    ShowWindow(window, SW_RESTORE);
    return !IsIconic(window) && keeps_answering(window, process);
}

int fail(const char* what) {
    std::fprintf(stderr, "close_window: %s\n", what);
    return 1;
}

constexpr wchar_t kMinimiseOption[] = L"--minimise";

// The rest of this program's own command line, as given: the program to start and its arguments.
std::wstring child_command_line(bool& minimise) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    minimise = count > 1 && std::wstring(args[1]) == kMinimiseOption;
    std::wstring line;
    for (int i = minimise ? 2 : 1; i < count; ++i) {
        if (!line.empty()) line += L' ';
        line += L'"' + std::wstring(args[i]) + L'"';
    }
    LocalFree(args);
    return line;
}

}  // namespace

int main() {
    if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
        return fail("no display: run the Windows tests under xvfb-run, as scripts/test.sh does");
    bool minimise = false;
    std::wstring command = child_command_line(minimise);
    if (command.empty()) return fail("usage: close_window.exe [--minimise] PROGRAM [ARGUMENTS...]");
    auto started = start_program(command);
    if (!started) return fail("the program did not start");
    const PROCESS_INFORMATION child = *started;
    int result = 0;
    HWND window = wait_for_window(child);
    if (!window) {
        result = fail("no visible window titled Kelmora appeared");
    } else if (!keeps_answering(window, child.hProcess)) {
        result = fail("the window stopped answering or the program ended by itself");
    } else if (minimise && !minimised_and_restored(window, child.hProcess)) {
        result = fail("the window did not minimise, or stopped answering while minimised or after it was restored");
    } else {
        PostMessageW(window, WM_CLOSE, 0, 0);
        DWORD code = 1;
        if (WaitForSingleObject(child.hProcess, kExitTimeoutMs) != WAIT_OBJECT_0)
            result = fail("the program did not exit after WM_CLOSE");
        else if (!GetExitCodeProcess(child.hProcess, &code) || code != 0)
            result = fail("the program exited with a code other than 0");
    }
    if (result != 0) TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hProcess);
    return result;
}
