#include "backup/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelmora {

namespace {

constexpr std::string_view kTempExtension = "tmp";

FolderWatcher& folder_watcher() {
    static FolderWatcher watcher;
    return watcher;
}

void tell_watcher(FolderEvent event, const std::filesystem::path& path) {
    if (folder_watcher()) folder_watcher()(event, path);
}

Status stopped_after(FileStep step) {
    constexpr std::string_view kNames[] = {"create", "write", "sync", "close", "rename"};
    return fail(fmt::format("The save was stopped after the {} step.", kNames[static_cast<size_t>(step)]));
}

#ifdef _WIN32
// The system's own description of a failed call: a file held open by another program must not
// read like a disk fault, as the C runtime's texts make it.
std::string windows_error(const std::filesystem::path& path, DWORD error) {
    wchar_t* message = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (length > 0) {
        int size = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<size_t>(std::max(size, 0)));
        WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    }
    LocalFree(message);
    text.erase(text.find_last_not_of(" \r\n") + 1);
    if (text.empty()) text = fmt::format("Windows error {}", error);
    return fmt::format("{}: {}", path_text(path), text);
}

std::string last_error(const std::filesystem::path& path) { return windows_error(path, GetLastError()); }

using NativeFile = HANDLE;

// Exclusive and without following a link: whatever appears at the path in the meantime makes
// the creation fail instead of being written through.
std::optional<NativeFile> create_new(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    return file;
}

bool write_all(NativeFile file, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

bool flush_to_disk(NativeFile file) { return FlushFileBuffers(file); }
bool close_file(NativeFile file) { return CloseHandle(file); }

// By the wide path, so names outside the ANSI code page work; others may go on reading,
// writing or replacing the file meanwhile: a read must never hold up a save.
std::optional<NativeFile> open_existing(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    return file;
}

// The bytes read, 0 at the end of the file, none on a failure.
std::optional<size_t> read_some(NativeFile file, std::span<uint8_t> buffer) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::nullopt;
    return got;
}

// The entry itself: a link or junction to a folder is a folder entry, removed as one.
bool remove_native(const std::filesystem::path& path, DWORD& error) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    bool removed = attributes != INVALID_FILE_ATTRIBUTES &&
                   ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()));
    error = removed ? ERROR_SUCCESS : GetLastError();
    return removed;
}
#else
std::string last_error(const std::filesystem::path& path) {
    return fmt::format("{}: {}", path_text(path), std::strerror(errno == 0 ? EIO : errno));
}

using NativeFile = int;

// Exclusive and without following a link: whatever appears at the path in the meantime makes
// the creation fail instead of being written through.
std::optional<NativeFile> create_new(const std::filesystem::path& path) {
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) return std::nullopt;
    return file;
}

bool write_all(NativeFile file, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(file, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return true;
}

bool flush_to_disk(NativeFile file) { return fsync(file) == 0; }
bool close_file(NativeFile file) { return ::close(file) == 0; }

std::optional<NativeFile> open_existing(const std::filesystem::path& path) {
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    return file;
}

// The bytes read, 0 at the end of the file, none on a failure.
std::optional<size_t> read_some(NativeFile file, std::span<uint8_t> buffer) {
    ssize_t got;
    do got = ::read(file, buffer.data(), buffer.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    return static_cast<size_t>(got);
}

// The folder whose entries hold the path's name.
std::filesystem::path folder_holding(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Names in a folder (a rename's target, a new folder) reach the disk only when the folder
// itself is flushed; until then a power cut can take them back.
Status flush_folder(const std::filesystem::path& folder) {
    errno = 0;
    int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return fail(last_error(folder));
    bool flushed = fsync(handle) == 0;
    std::string error = flushed ? std::string() : last_error(folder);
    ::close(handle);
    tell_watcher(FolderEvent::Flushed, folder);
    if (!flushed) return fail(error);
    return {};
}

FileStamp stamp_of(const struct stat& status) {
    auto written = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return FileStamp{static_cast<uintmax_t>(status.st_size),
                     std::filesystem::file_time_type(std::chrono::duration_cast<std::filesystem::file_time_type::duration>(written))};
}

// Each name looked at through the open folder: one call per file, and no walk of the whole
// path each time, which with thousands of backups took most of a press.
std::vector<StampedFile> stamped_entries(const std::filesystem::path& folder, std::string_view suffix) {
    std::vector<StampedFile> files;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return files;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!name.ends_with(suffix)) continue;
        struct stat status;
        bool stamped = ::fstatat(::dirfd(listing), entry->d_name, &status, 0) == 0;
        files.push_back({std::string(name), stamped ? std::optional(stamp_of(status)) : std::nullopt});
    }
    ::closedir(listing);
    return files;
}
#endif

}  // namespace

std::filesystem::path path_from_text(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_text(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
#ifdef _WIN32
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    auto written = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return FileStamp{size, written};
#else
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return stamp_of(status);
#endif
}

std::vector<StampedFile> stamped_files(const std::filesystem::path& folder, std::string_view suffix) {
#ifdef _WIN32
    std::vector<StampedFile> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = path_text(it->path().filename());
        if (name.ends_with(suffix)) files.push_back({std::move(name), file_stamp(it->path())});
    }
#else
    auto files = stamped_entries(folder, suffix);
#endif
    std::ranges::sort(files, {}, &StampedFile::name);
    return files;
}

std::span<const uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string file_error_text(const std::filesystem::path& path, const std::error_code& error) {
    return fmt::format("{}: {}", path_text(path), error.message());
}

namespace {

// Reads until the end of the file or until more than `size` bytes are in.
Result<Bytes> read_past(const std::filesystem::path& path, size_t size) {
    auto file = open_existing(path);
    if (!file) return fail(last_error(path));
    Bytes bytes;
    std::array<uint8_t, 65536> buffer;
    std::optional<size_t> got;
    while (bytes.size() <= size && (got = read_some(*file, buffer)) && *got > 0)
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*got));
    if (!got) {
        std::string error = last_error(path);
        close_file(*file);
        return fail(error);
    }
    close_file(*file);
    return bytes;
}

}  // namespace

Result<Bytes> read_file_bytes(const std::filesystem::path& path, ReadLimit limit) {
    // One byte past the limit tells a file of exactly the limit from a larger one.
    auto bytes = read_past(path, limit.bytes);
    if (bytes && bytes->size() > limit.bytes) return fail(fmt::format("{}: {}", path_text(path), limit.too_large));
    return bytes;
}

Result<Bytes> read_file_start(const std::filesystem::path& path, size_t size) {
    auto bytes = read_past(path, size);
    if (bytes && bytes->size() > size) bytes->resize(size);
    return bytes;
}

Status remove_entry(const std::filesystem::path& path) {
#ifdef _WIN32
    // The standard library here reports a link whose target is gone as not found, and would
    // leave it in place.
    DWORD error = ERROR_SUCCESS;
    if (remove_native(path, error) || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return fail(windows_error(path, error));
#else
    std::error_code error;
    if (std::filesystem::remove(path, error); error) return fail(file_error_text(path, error));
    return {};
#endif
}

Status write_file_synced(const std::filesystem::path& path, std::span<const uint8_t> bytes, StopAfter stop) {
    // A file or link left there goes; a real folder is not ours to remove, and then the
    // creation below fails.
    std::error_code error;
    bool folder = !is_link(path) && std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
    if (!folder) {
        if (auto removed = remove_entry(path); !removed) return removed;
    }
    errno = 0;
    auto file = create_new(path);
    if (!file) return fail(last_error(path));
    auto abandon = [&](Status status) {
        close_file(*file);
        return status;
    };
    if (stop == FileStep::Create) return abandon(stopped_after(FileStep::Create));
    if (!write_all(*file, bytes)) return abandon(fail(last_error(path)));
    if (stop == FileStep::Write) return abandon(stopped_after(FileStep::Write));
    if (!flush_to_disk(*file)) return abandon(fail(last_error(path)));
    if (stop == FileStep::Sync) return abandon(stopped_after(FileStep::Sync));
    if (!close_file(*file)) return fail(last_error(path));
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
        bool inner_folder = !is_link(entry) && std::filesystem::is_directory(entry, error);
        if (auto removed = inner_folder ? remove_folder(entry) : remove_entry(entry); !removed) return removed;
    }
    return remove_entry(folder);
}

Status make_scratch_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return {};
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, ignored)) || is_link(folder))
        return fail(fmt::format("{}: something is already there; a folder of this run's own is needed.", path_text(folder)));
    return fail(file_error_text(folder, error));
}

void remove_scratch_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (is_link(folder)) {
        (void)remove_entry(folder);
    } else if (std::filesystem::exists(folder, ignored)) {
        (void)remove_folder(folder);
    }
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
    auto temp = std::filesystem::path(path).replace_extension(kTempExtension);
    // A path that already ends in ".tmp" (a preview output may) must not be its own companion.
    if (temp == path) temp += "." + std::string(kTempExtension);
    return temp;
}

Status save_through_temporary(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                              const std::function<Status(const std::filesystem::path&)>& reads_back, StopAfter stop) {
    auto temp = temporary_path(path);
    if (auto written = write_file_synced(temp, bytes, stop); !written) return written;
    // Checked before it replaces anything: a text that does not read back never costs the old file.
    if (reads_back)
        if (auto checked = reads_back(temp); !checked) return checked;
    if (auto renamed = rename_over(temp, path, stop); !renamed) return renamed;
    return reads_back ? reads_back(path) : Status{};
}

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to, StopAfter stop) {
#ifdef _WIN32
    // Write-through: the new name is on the disk when the call returns, like the bytes before it.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_error(to));
    tell_watcher(FolderEvent::Renamed, to);
#else
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error) return fail(file_error_text(to, error));
    tell_watcher(FolderEvent::Renamed, to);
    // The rename is only in memory so far: the old file could come back after a power cut.
    if (auto flushed = flush_folder(folder_holding(to)); !flushed) return flushed;
#endif
    if (stop == FileStep::Rename) return stopped_after(FileStep::Rename);
    return {};
}

Status make_folder(const std::filesystem::path& folder) {
    std::error_code error;
#ifdef _WIN32
    std::filesystem::create_directories(folder, error);
    if (error) return fail(file_error_text(folder, error));
    return {};
#else
    // The levels that are not folders yet, innermost first; made outermost first.
    std::vector<std::filesystem::path> missing;
    for (auto level = folder; !level.empty() && !std::filesystem::is_directory(level, error); level = level.parent_path()) {
        missing.push_back(level);
        if (level == level.parent_path()) break;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        bool created = std::filesystem::create_directory(*level, error);
        if (error) return fail(file_error_text(folder, error));
        if (!created) continue;
        tell_watcher(FolderEvent::Created, *level);
        if (auto flushed = flush_folder(folder_holding(*level)); !flushed) return flushed;
    }
    return {};
#endif
}

void watch_folder_events(FolderWatcher watcher) { folder_watcher() = std::move(watcher); }

}  // namespace kelmora
