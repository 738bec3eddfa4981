#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kelmora {

// What one file of the backups folder tells about the adapter it belongs to. Read without the
// integrity checks: a damaged file still names the values its adapter has had.
struct BackedUpAdapter {
    std::string file_name;
    std::string factory_mac;
    std::string latest_mac;            // the MAC after the file's newest event
    std::vector<std::string> macs;     // every MAC the adapter has stored
    std::vector<std::string> serials;  // every USB serial it has stored or reported
    bool operator==(const BackedUpAdapter&) const = default;
};

// Every backup file in the folder, by file name; nothing when the folder does not exist.
// Files that cannot be read as a backup tell nothing and are left out.
std::vector<BackedUpAdapter> backed_up_adapters(const std::filesystem::path& folder);

}  // namespace kelmora
