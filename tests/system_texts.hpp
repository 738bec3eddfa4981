#pragma once
// What the system says about a failed file call, as the program passes it on: the C library's
// text on Linux, the system's own description on Windows.
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32
// The system's description of a Windows error; its English texts are ASCII.
inline std::string system_description(DWORD error) {
    wchar_t text[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  512, nullptr);
    std::wstring wide(text, length);
    wide.erase(wide.find_last_not_of(L" \r\n") + 1);
    std::string narrow;
    for (wchar_t c : wide) narrow.push_back(static_cast<char>(c));
    return narrow;
}
#endif

// A file that is not there.
inline std::string missing_file_text() {
#ifdef _WIN32
    return system_description(ERROR_FILE_NOT_FOUND);
#else
    return "No such file or directory";
#endif
}

// An empty path, as when no file was named.
inline std::string empty_path_text() {
#ifdef _WIN32
    return system_description(ERROR_PATH_NOT_FOUND);
#else
    return "No such file or directory";
#endif
}
