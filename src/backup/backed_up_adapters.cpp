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

// Reads the files that are new or changed and forgets the ones that are gone.
void refresh(const std::filesystem::path& folder, BackupListingCache& cache) {
    std::vector<BackupListingCache::Told> fresh;
    auto known = cache.files.begin();
    // Both lists are sorted by name, so one pass pairs each file with what it told before.
    for (auto& file : stamped_files(folder, kBackupSuffix)) {
        while (known != cache.files.end() && known->file_name < file.name) ++known;
        bool unchanged = known != cache.files.end() && known->file_name == file.name && file.stamp &&
                         known->stamp == file.stamp;
        if (unchanged) {
            fresh.push_back(std::move(*known));
            continue;
        }
        // The stamp was taken before the read: a file saved meanwhile shows a new one next time.
        auto told = adapter_told_by(folder / path_from_text(file.name));
        fresh.push_back({std::move(file.name), file.stamp, std::move(told)});
    }
    cache.files = std::move(fresh);
}

}  // namespace

BackupListing list_backups(const std::filesystem::path& folder, BackupListingCache& cache) {
    refresh(folder, cache);
    BackupListing listing;
    for (const auto& told : cache.files) {
        if (told.adapter) listing.adapters.push_back(*told.adapter);
        else listing.unreadable.push_back({told.file_name, told.adapter.error()});
    }
    return listing;
}

BackedUpValues backed_up_values(const std::filesystem::path& folder, BackupListingCache& cache) {
    refresh(folder, cache);
    BackedUpValues values;
    for (const auto& told : cache.files) {
        if (!told.adapter) {
            values.unreadable.push_back({told.file_name, told.adapter.error()});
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
