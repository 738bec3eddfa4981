#include "backup/backed_up_adapters.hpp"

#include "backup/backup_file.hpp"
#include "backup/backup_store.hpp"
#include "backup/files.hpp"
#include "history/history.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

namespace kelmora {

namespace {

constexpr std::string_view kCustomLabelPrefix = "custom ";

void add_value(std::vector<std::string>& values, const std::string& value) {
    if (value.empty() || value.find('?') != std::string::npos) return;
    if (std::ranges::find(values, value) == values.end()) values.push_back(value);
}

// The serial a short label stores: "custom {serial}" gives the serial, the other labels none.
std::optional<std::string> stored_serial_of(const std::string& label) {
    if (!label.starts_with(kCustomLabelPrefix)) return std::nullopt;
    return label.substr(kCustomLabelPrefix.size());
}

// The values every record of an image has set, including those newer records override.
void add_image_values(BackedUpAdapter& adapter, const EfuseDump& image) {
    if (auto macs = value_history(image, ValueKind::Mac))
        for (const auto& entry : macs->entries) add_value(adapter.macs, entry.value);
    if (auto serials = value_history(image, ValueKind::Serial))
        for (const auto& entry : serials->entries)
            if (auto serial = stored_serial_of(entry.value)) add_value(adapter.serials, *serial);
}

BackedUpAdapter adapter_of(std::string file_name, const BackupFile& file, const EfuseDump& first,
                           const EfuseDump& latest) {
    BackedUpAdapter adapter;
    adapter.file_name = std::move(file_name);
    adapter.factory_mac = file.adapter.factory_mac;
    add_value(adapter.macs, file.adapter.factory_mac);
    for (const Event& event : file.history) {
        add_value(adapter.macs, event.mac_after);
        add_value(adapter.serials, event.serial_after);
        if (auto serial = stored_serial_of(event.serial_setting_after)) add_value(adapter.serials, *serial);
    }
    add_image_values(adapter, first);
    add_image_values(adapter, latest);
    adapter.latest_mac = file.history.empty() ? file.adapter.factory_mac : file.history.back().mac_after;
    return adapter;
}

// A reason is shown inside a sentence of its own.
std::string without_full_stop(std::string reason) {
    if (reason.ends_with('.')) reason.pop_back();
    return reason;
}

Result<BackedUpAdapter> adapter_told_by(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) {
        // The read error starts with the path; the file is named beside the reason already.
        std::string_view reason = bytes.error();
        if (std::string prefix = path_text(path) + ": "; reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
        return fail(without_full_stop(std::string(reason)));
    }
    auto file = parse_backup_leniently(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!file) return fail(fmt::format("Backup file is corrupt: {}", file.error()));
    auto first = decode_image(file->first_image, "first");
    if (!first) return fail(without_full_stop(first.error()));
    auto latest = decode_image(file->last_image, "latest");
    if (!latest) return fail(without_full_stop(latest.error()));
    return adapter_of(path_text(path.filename()), *file, *first, *latest);
}

std::vector<std::filesystem::path> backup_files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (path_text(it->path().filename()).ends_with(kBackupSuffix)) files.push_back(it->path());
    std::ranges::sort(files);
    return files;
}

// Reads the files that are new or changed and forgets the ones that are gone.
void refresh(const std::filesystem::path& folder, BackupListingCache& cache) {
    std::vector<std::string> names;
    for (const auto& path : backup_files_in(folder)) {
        std::string name = path_text(path.filename());
        // Taken before the read: a file saved meanwhile then shows a new stamp next time.
        auto stamp = file_stamp(path);
        auto known = cache.files.find(name);
        if (known == cache.files.end() || !stamp || known->second.stamp != stamp)
            cache.files.insert_or_assign(name, BackupListingCache::Told{stamp, adapter_told_by(path)});
        names.push_back(std::move(name));
    }
    std::erase_if(cache.files, [&](const auto& file) { return !std::ranges::binary_search(names, file.first); });
}

}  // namespace

BackupListing list_backups(const std::filesystem::path& folder, BackupListingCache& cache) {
    refresh(folder, cache);
    BackupListing listing;
    for (const auto& [name, told] : cache.files) {
        if (told.adapter) listing.adapters.push_back(*told.adapter);
        else listing.unreadable.push_back({name, told.adapter.error()});
    }
    return listing;
}

BackedUpValues backed_up_values(const std::filesystem::path& folder, BackupListingCache& cache) {
    refresh(folder, cache);
    BackedUpValues values;
    for (const auto& [name, told] : cache.files) {
        if (!told.adapter) {
            values.unreadable.push_back({name, told.adapter.error()});
            continue;
        }
        values.macs.insert(values.macs.end(), told.adapter->macs.begin(), told.adapter->macs.end());
        values.serials.insert(values.serials.end(), told.adapter->serials.begin(), told.adapter->serials.end());
    }
    return values;
}

std::optional<std::string> unreadable_backups_line(std::span<const UnreadableBackup> unreadable) {
    if (unreadable.empty()) return std::nullopt;
    std::vector<std::string> named;
    for (const auto& file : unreadable) named.push_back(fmt::format("{}: {}", file.file_name, file.reason));
    bool one = unreadable.size() == 1;
    return fmt::format("{} backup {} could not be read: {}. {} values are not excluded.", unreadable.size(),
                       one ? "file" : "files", fmt::join(named, "; "), one ? "Its" : "Their");
}

}  // namespace kelmora
