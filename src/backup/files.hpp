#pragma once
#include "image/hex.hpp"
#include "image/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// A path from UTF-8 text (the command line, a backup file), whatever the native encoding.
std::filesystem::path path_from_text(std::string_view utf8);

// A path as UTF-8 text for messages and logs, whatever the platform's native encoding.
std::string path_text(const std::filesystem::path& path);

// The bytes of a text, to be written as they are.
std::span<const uint8_t> text_bytes(std::string_view text);

// "{path}: {system error text}" for a failed file-system call.
std::string file_error_text(const std::filesystem::path& path, const std::error_code& error);

// What a file looks like from outside: it changes whenever the file is written.
struct FileStamp {
    uintmax_t size = 0;
    std::filesystem::file_time_type written;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// A file of a folder by name, with its stamp; none when it could not be looked at.
struct StampedFile {
    std::string name;
    std::optional<FileStamp> stamp;
};

// The entries of the folder whose names end in the suffix, sorted by name; nothing when the
// folder cannot be listed.
std::vector<StampedFile> stamped_files(const std::filesystem::path& folder, std::string_view suffix);

// Every file the program reads has a largest size for its kind, and a device such as /dev/zero
// would never end: the reader stops one byte past the limit and says what the file is not.
struct ReadLimit {
    size_t bytes;
    std::string_view too_large;  // follows "{path}: "
};

// A dump is 4 KiB and a backup file tens of KiB; anything larger is neither.
inline constexpr size_t kMaxReadBytes = size_t{1} << 20;
inline constexpr ReadLimit kDumpOrBackupLimit{kMaxReadBytes,
                                              "larger than 1 MiB, so neither an eFuse dump nor a backup file."};

// The whole file, or "{path}: {system error text}", or "{path}: {too_large}" for a larger one.
Result<Bytes> read_file_bytes(const std::filesystem::path& path, ReadLimit limit = kDumpOrBackupLimit);

// At most the first `size` bytes of the file, or "{path}: {system error text}".
Result<Bytes> read_file_start(const std::filesystem::path& path, size_t size);

// The file operations of a safe save, in the order they happen.
enum class FileStep { Create, Write, Sync, Close, Rename };

// Test seam: the save returns right after this step, as if the process had died there, so a
// test can show what each moment of a save leaves on disk. Never set outside tests.
using StopAfter = std::optional<FileStep>;

// Replaces a file or link at the path with a new file: the entry there is removed without
// following it, then the file is created exclusively and without following links, so a link
// planted at the path is never written through (a real folder there makes it fail). Writes
// every byte, flushes it to the disk and closes it. Errors are "{path}: {system error text}".
Status write_file_synced(const std::filesystem::path& path, std::span<const uint8_t> bytes, StopAfter stop = {});

// Renames `from` to `to`, replacing an existing file in one step, so that the new name survives
// a power cut: Windows writes the rename through to the disk in the call itself; Linux keeps
// it in memory until the folder holding it is flushed, which is done right after.
Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to, StopAfter stop = {});

// Creates the folder and any missing parents. On Linux each new folder's parent is flushed
// after the folder is made, so that a file saved into it later cannot outlive its folder on
// the disk; Windows keeps its folder creations without that. Errors are
// "{path}: {system error text}".
Status make_folder(const std::filesystem::path& folder);

// What a save does to folders, in the order it happens: a name renamed into a folder, a folder
// created, and a folder flushed to the disk (Linux only).
enum class FolderEvent : uint8_t { Renamed, Created, Flushed };
using FolderWatcher = std::function<void(FolderEvent, const std::filesystem::path&)>;

// Test seam: the watcher sees every folder event as it happens, so a test can tell that each
// rename and each new folder is followed by its folder's flush. Never set outside tests.
void watch_folder_events(FolderWatcher watcher);

// The temporary file a save of the path goes through: the path with its last extension
// replaced by "tmp".
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Puts the bytes at the path so that the file there is always either the old one or the
// complete new one: written to the temporary file beside it (the path with its last extension
// replaced by "tmp"), checked there by `reads_back` (when given) before it replaces anything,
// renamed over the path, and checked there again.
Status save_through_temporary(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                              const std::function<Status(const std::filesystem::path&)>& reads_back,
                              StopAfter stop = {});

// Removes the entry itself (a file, a link or junction, an empty folder), never what a link
// points to. Nothing at the path is no failure.
Status remove_entry(const std::filesystem::path& path);

// Whether the entry itself is a symbolic link or a junction (a reparse point that stands for
// another place). Such an entry is never taken for a folder of ours, nor followed when removing.
bool is_link(const std::filesystem::path& path);

// Removes a folder and everything in it. A link or junction inside is removed itself, never what
// it points to. Errors are "{path}: {system error text}"; what was removed before one stays removed.
Status remove_folder(const std::filesystem::path& folder);

// A folder of this run's own in the shared temporary folder, made new: anything already at the
// path (a link, a file, a folder) could be another's and is refused, never used or removed.
Status make_scratch_folder(const std::filesystem::path& folder);

// Removes a run's scratch folder, as far as it can. What a link in its place points to is not
// ours: the link itself is removed.
void remove_scratch_folder(const std::filesystem::path& folder);

}  // namespace kelmora
