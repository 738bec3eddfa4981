#include "cli/windows/console.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace kelmora {

namespace {

// Handed a file or pipe by the parent: leave it, so redirection works as with any tool.
bool has_stream(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void attach_streams() {
    bool out_given = has_stream(STD_OUTPUT_HANDLE);
    bool err_given = has_stream(STD_ERROR_HANDLE);
    if (out_given && err_given) return;
    // Without a parent console the lines go nowhere, and the exit code still tells the result.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out_given) static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    if (!err_given) static_cast<void>(std::freopen("CONOUT$", "w", stderr));
}

}  // namespace

void attach_parent_console() {
    attach_streams();
    // Standard output carries documents byte for byte: a plan saved from it must hash to the plan
    // hash printed beside it, so no carriage return is put before each line feed.
    static_cast<void>(_setmode(_fileno(stdout), _O_BINARY));
}

}  // namespace kelmora
