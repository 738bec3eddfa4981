#pragma once
#include "backup/files.hpp"
#include "image/result.hpp"

#include <filesystem>
#include <optional>
#include <span>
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

// A backup file that tells nothing, and why.
struct UnreadableBackup {
    std::string file_name;
    std::string reason;  // one sentence without its final full stop
    bool operator==(const UnreadableBackup&) const = default;
};

// Everything the backups folder tells, by file name.
struct BackupListing {
    std::vector<BackedUpAdapter> adapters;
    std::vector<UnreadableBackup> unreadable;
};

// What each backup file told when it was last read, keyed by its name, with the size and time
// it had then. Every save changes one or the other, so a file showing both unchanged is not
// read again.
struct BackupListingCache {
    struct Told {
        std::string file_name;
        std::optional<FileStamp> stamp;   // none: read again next time
        Result<BackedUpAdapter> adapter;  // or the reason it tells nothing
    };
    std::vector<Told> files;  // by file name
};

// Every backup file in the folder, by file name; nothing when the folder does not exist. A
// file the strict reader refuses still tells its values when its adapter and images can be
// read; any other file is listed as unreadable with its reason. Only the files that are new or
// changed since the cache last saw them are read.
BackupListing list_backups(const std::filesystem::path& folder, BackupListingCache& cache);

// The values a new unique MAC or serial must avoid because a backed-up adapter has had them,
// and the files whose values could not be read, so that a draw never passes a partial list
// for a complete one. The window and the command line both take them from here.
struct BackedUpValues {
    std::vector<std::string> macs;
    std::vector<std::string> serials;
    std::vector<UnreadableBackup> unreadable;
};
BackedUpValues backed_up_values(const std::filesystem::path& folder, BackupListingCache& cache);

// "1 backup file could not be read: {name}: {reason}. Its values are not excluded.", naming
// every such file; none when every file was read.
std::optional<std::string> unreadable_backups_line(std::span<const UnreadableBackup> unreadable);

}  // namespace kelmora
