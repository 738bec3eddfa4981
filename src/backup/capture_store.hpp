#pragma once
#include "device/capture.hpp"
#include "image/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// Captures kept in the folder; each new one removes the oldest beyond this.
constexpr size_t kCapturesKept = 50;

// backup_folder / "captures"
std::filesystem::path capture_folder(const std::filesystem::path& backup_folder);

// "{time}-{job}-{factory MAC}.kcap", the MAC left out when unknown; the time is the UTC stamp
// without colons (2026-11-09T164120Z), so the names sort oldest first and are valid everywhere.
std::string capture_file_name(std::string_view utc, std::string_view job, const std::optional<std::string>& mac);

// Saves the capture file under "captures" beside the backups like a backup (temporary file, flush,
// rename, read back), never through a link, then keeps only the newest kCapturesKept.
// Returns where it went.
Result<std::filesystem::path> save_capture(const std::filesystem::path& backup_folder, std::span<const uint8_t> file,
                                           std::string_view job, const std::optional<std::string>& mac);

// Removes the oldest captures in the folder beyond `keep`, by name.
Status keep_newest_captures(const std::filesystem::path& folder, size_t keep);

}  // namespace kelmora
