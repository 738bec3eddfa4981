#pragma once
#include "backup/backup_file.hpp"
#include "device/efuse_program.hpp"
#include "backup/files.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// The folder "backups" beside the executable; the relative "backups" when the executable's
// path is unknown or has no parent folder.
std::filesystem::path backup_dir(const std::optional<std::filesystem::path>& executable);

// Every backup file's name: the factory MAC followed by this.
constexpr std::string_view kBackupSuffix = ".rtl8159.json";

// folder / "{factory_mac}.rtl8159.json"
std::filesystem::path backup_path(const std::filesystem::path& folder, std::string_view factory_mac);

// Reads, parses and validates the file with every check.
Result<LoadedBackup> load_backup(const std::filesystem::path& path);

// Writes through a temporary file beside it, so the file on disk is always either the old one
// or the complete new one; reads the result back and compares it with what was meant.
Status save_backup(const std::filesystem::path& path, const BackupFile& file, StopAfter stop = {});

// A new backup file in the folder; never replaces anything that exists.
Result<LoadedBackup> create_backup(const std::filesystem::path& folder, const AdapterInfo& adapter,
                                   const StoredImage& first, const StoredImage& last, std::vector<Event> history);

// Adds one event and the image after it, only when the file on disk is still the caller's.
Result<LoadedBackup> append_event(const LoadedBackup& loaded, const Event& event, std::span<const uint8_t> image);

// The result of recording something in a backup, with the activity-log lines it produced.
struct BackupUpdate {
    Result<LoadedBackup> backup;
    std::vector<std::string> log;
};

// After a full read of an adapter: creates its backup, or extends it when the image changed.
BackupUpdate record_read(const std::filesystem::path& folder, std::span<const uint8_t> image,
                         const std::string& revision, uint16_t chip_tcr);

// After a write: one event per written step, in order, each with the reviewed plan's hash.
BackupUpdate record_steps(const LoadedBackup& loaded, std::span<const StepRecord> steps, const std::string& plan_sha256);

// True only when the file on disk still equals the caller's copy and its latest image is
// the image the caller holds; writing is allowed only then.
bool backup_unchanged(const LoadedBackup& loaded, std::span<const uint8_t> image);

}  // namespace kelmora
