#pragma once
#include "backup/files.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

// Makes a symbolic link to a file or folder, which need not exist. Returns why it could not be
// made, for the test to skip: the standard library here cannot make links on Windows, so the
// system's own call is used there, and the link must then really be one.
// Wine 8.0, the only Windows run here, makes no link by any route, so these tests skip there:
// CreateSymbolicLinkW reports success and makes nothing, setting a junction's reparse point
// fails with ERROR_NOT_SUPPORTED, and a Linux symbolic link inside the prefix (through drive_c
// or the z: mount alike) shows as the plain file it leads to, or for a folder as a reparse
// point without a tag whose data cannot be read (ERROR_NOT_A_REPARSE_POINT).
inline std::optional<std::string> make_link(const std::filesystem::path& link, const std::filesystem::path& target,
                                            bool folder) {
#ifdef _WIN32
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
        return "links cannot be made here (Windows error " + std::to_string(GetLastError()) + ")";
    if (!kelmora::is_link(link)) return "links cannot be made here (the system made no link)";
    return std::nullopt;
#else
    std::error_code error;
    if (folder) {
        std::filesystem::create_directory_symlink(target, link, error);
    } else {
        std::filesystem::create_symlink(target, link, error);
    }
    if (error) return "links cannot be made here: " + error.message();
    return std::nullopt;
#endif
}
