#pragma once
#include "device/capture.hpp"
#include "image/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// Captures kept in the folder; each new one removes the oldest beyond this.
constexpr size_t kCapturesKept = 50;

// The header field that says when the job started, to the microsecond, so that captures order
// by it even when many are made in one second.
constexpr std::string_view kCaptureTimeField = "job_started_utc";

// "2026-11-09T16:41:20.123456Z": of one width, so that such texts sort as their times do.
std::string capture_time_text(std::chrono::system_clock::time_point time);

// backup_folder / "captures"
std::filesystem::path capture_folder(const std::filesystem::path& backup_folder);

// "{time}-{job}-{factory MAC}.kcap", the MAC left out when unknown; the time is the UTC stamp
// without colons (2026-11-09T164120Z), so the names are valid everywhere.
std::string capture_file_name(std::string_view utc, std::string_view job, const std::optional<std::string>& mac);

// Whether the program itself could have made this name: capture_file_name's form, with the
// "-{n}" a second capture in the same second gets.
bool is_capture_file_name(std::string_view name);

// The capture in the file, every error starting "{path}: ".
Result<Capture> read_capture_file(const std::filesystem::path& path);

// Saves the capture file under "captures" beside the backups like a backup (temporary file, flush,
// rename, read back), never through a link, then keeps only the newest kCapturesKept. A save
// that fails leaves no temporary file. Returns where it went.
Result<std::filesystem::path> save_capture(const std::filesystem::path& backup_folder, std::span<const uint8_t> file,
                                           std::string_view job, const std::optional<std::string>& mac);

// Removes the oldest captures in the folder beyond `keep`, never `just_saved`, and only files
// the program named. Oldest by the time in each capture's header, or the file's own time when
// the header has none.
Status keep_newest_captures(const std::filesystem::path& folder, size_t keep, const std::filesystem::path& just_saved);

}  // namespace kelmora
