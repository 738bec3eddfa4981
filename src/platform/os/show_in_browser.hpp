#pragma once
#include <filesystem>
#include <optional>

namespace kelmora {

// Opens the system file browser on the backup: the file selected in its folder when there is
// one (Windows), else its folder or the backup folder. Not waited for; a failure is ignored.
void show_backup_in_browser(const std::optional<std::filesystem::path>& backup_file,
                            const std::filesystem::path& backup_folder);

}  // namespace kelmora
