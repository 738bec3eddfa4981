#include "backup/files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kelmora {

namespace {

// Opens by the native path, so names outside the ANSI code page work on Windows too.
std::FILE* open_file(const std::filesystem::path& path, bool write) {
#ifdef _WIN32
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

std::string system_error(const std::filesystem::path& path) {
    return fmt::format("{}: {}", path_text(path), std::strerror(errno == 0 ? EIO : errno));
}

Status stopped_after(FileStep step) {
    constexpr std::string_view kNames[] = {"create", "write", "sync", "close", "rename"};
    return fail(fmt::format("The save was stopped after the {} step.", kNames[static_cast<size_t>(step)]));
}

// Flushes the C library's buffer and then the system's cache, so the bytes are on the disk
// before the file can replace another one.
bool flush_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

}  // namespace

std::filesystem::path path_from_text(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_text(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string file_error_text(const std::filesystem::path& path, const std::error_code& error) {
    return fmt::format("{}: {}", path_text(path), error.message());
}

Result<Bytes> read_file_bytes(const std::filesystem::path& path) {
    errno = 0;
    std::FILE* file = open_file(path, false);
    if (!file) return fail(system_error(path));
    Bytes bytes;
    uint8_t buffer[65536];
    size_t got;
    // One byte past the limit tells a file of exactly the limit from a larger one.
    while (bytes.size() <= kMaxReadBytes && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    bool failed = std::ferror(file);
    if (failed && errno == 0) errno = EIO;
    std::fclose(file);
    if (failed) return fail(system_error(path));
    if (bytes.size() > kMaxReadBytes)
        return fail(fmt::format("{}: larger than 1 MiB, so neither an eFuse dump nor a backup file.", path_text(path)));
    return bytes;
}

Status write_file_synced(const std::filesystem::path& path, std::span<const uint8_t> bytes, StopAfter stop) {
    errno = 0;
    std::FILE* file = open_file(path, true);
    if (!file) return fail(system_error(path));
    auto abandon = [&](Status status) {
        std::fclose(file);
        return status;
    };
    if (stop == FileStep::Create) return abandon(stopped_after(FileStep::Create));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return abandon(fail(system_error(path)));
    if (stop == FileStep::Write) return abandon(stopped_after(FileStep::Write));
    if (!flush_to_disk(file)) return abandon(fail(system_error(path)));
    if (stop == FileStep::Sync) return abandon(stopped_after(FileStep::Sync));
    if (std::fclose(file) != 0) return fail(system_error(path));
    if (stop == FileStep::Close) return stopped_after(FileStep::Close);
    return {};
}

bool is_link(const std::filesystem::path& path) {
#ifdef _WIN32
    // The standard library here does not see reparse points; the directory entry names the tag.
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(path.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(entry.dwReserved0);
#else
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
#endif
}

Status remove_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error) return fail(file_error_text(folder, error));
    for (const auto& entry : entries) {
        if (!is_link(entry) && std::filesystem::is_directory(entry, error)) {
            if (auto removed = remove_folder(entry); !removed) return removed;
        } else if (std::filesystem::remove(entry, error); error) {
            return fail(file_error_text(entry, error));
        }
    }
    if (std::filesystem::remove(folder, error); error) return fail(file_error_text(folder, error));
    return {};
}

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to, StopAfter stop) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error) return fail(file_error_text(to, error));
    if (stop == FileStep::Rename) return stopped_after(FileStep::Rename);
    return {};
}

}  // namespace kelmora
