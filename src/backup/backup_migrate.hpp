#pragma once
#include "backup/backup_file.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// What became of one folder of the older layout (one folder per adapter with raw images):
// the path of the backup file it was converted to, or why it was kept.
struct MigrationResult {
    std::filesystem::path old_folder;
    Result<std::filesystem::path> outcome;
};

struct MigratedRead {
    AdapterInfo info;
    Event event;  // a "read" event without a stamp
};

// The adapter record and read event of an old image; the chip TCR comes from the old
// identity.json (0x2020 when it has none).
Result<MigratedRead> migrate_read(std::span<const uint8_t> image, const nlohmann::json& identity);

// Converts every old folder in the backup folder into a backup file and removes the folder
// once the new file was written and verified. A folder that cannot be converted is left as it is.
std::vector<MigrationResult> migrate_old_backups(const std::filesystem::path& folder);

// "Old backup folder converted to {path}" or "Old backup folder kept: {reason}".
std::string migration_log_line(const MigrationResult& result);

}  // namespace kelmora
