#include "backup/backed_up_adapters.hpp"

#include "backup/backup_file.hpp"
#include "backup/backup_store.hpp"
#include "backup/files.hpp"
#include "history/history.hpp"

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
void add_image_values(BackedUpAdapter& adapter, const StoredImage& stored, std::string_view label) {
    auto image = decode_image(stored, label);
    if (!image) return;
    if (auto macs = value_history(*image, ValueKind::Mac))
        for (const auto& entry : macs->entries) add_value(adapter.macs, entry.value);
    if (auto serials = value_history(*image, ValueKind::Serial))
        for (const auto& entry : serials->entries)
            if (auto serial = stored_serial_of(entry.value)) add_value(adapter.serials, *serial);
}

BackedUpAdapter adapter_of(std::string file_name, const BackupFile& file) {
    BackedUpAdapter adapter;
    adapter.file_name = std::move(file_name);
    adapter.factory_mac = file.adapter.factory_mac;
    add_value(adapter.macs, file.adapter.factory_mac);
    for (const Event& event : file.history) {
        add_value(adapter.macs, event.mac_after);
        add_value(adapter.serials, event.serial_after);
        if (auto serial = stored_serial_of(event.serial_setting_after)) add_value(adapter.serials, *serial);
    }
    add_image_values(adapter, file.first_image, "first");
    add_image_values(adapter, file.last_image, "latest");
    adapter.latest_mac = file.history.empty() ? file.adapter.factory_mac : file.history.back().mac_after;
    return adapter;
}

std::vector<std::filesystem::path> backup_files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (path_text(it->path().filename()).ends_with(kBackupSuffix)) files.push_back(it->path());
    std::ranges::sort(files);
    return files;
}

}  // namespace

std::vector<BackedUpAdapter> backed_up_adapters(const std::filesystem::path& folder) {
    std::vector<BackedUpAdapter> adapters;
    for (const auto& path : backup_files_in(folder)) {
        auto bytes = read_file_bytes(path);
        if (!bytes) continue;
        auto file = parse_backup(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (file) adapters.push_back(adapter_of(path_text(path.filename()), *file));
    }
    return adapters;
}

}  // namespace kelmora
