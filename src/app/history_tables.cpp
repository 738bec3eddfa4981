#include "app/history_tables.hpp"

namespace kelmora {

Result<HistoryTables> history_tables(std::span<const uint8_t> image, const LoadedBackup* backup) {
    std::vector<std::string> macs, serials;
    if (backup)
        for (const auto& event : backup->file.history) {
            macs.push_back(event.mac_after);
            serials.push_back(event.serial_setting_after);
        }
    auto mac = history_rows(image, ValueKind::Mac, macs);
    if (!mac) return fail(mac.error());
    auto serial = history_rows(image, ValueKind::Serial, serials);
    if (!serial) return fail(serial.error());
    if (backup) *serial = with_backup_factory_serial(std::move(*serial), backup->first_image);
    return HistoryTables{std::move(*mac), std::move(*serial)};
}

}  // namespace kelmora
