#include "app/unique_values.hpp"

#include "app/backup_listing.hpp"
#include "app/editor.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

constexpr std::string_view kSerialLabelPrefix = "custom ";

void add_serial_label(std::vector<std::string>& serials, const std::string& label) {
    if (label.starts_with(kSerialLabelPrefix)) serials.push_back(label.substr(kSerialLabelPrefix.size()));
}

// What the backups folder holds, with the files it could not read told beside the buttons
// and in the log, so that the draw never passes for one that avoided them.
BackedUpValues backed_up_values_for_draw(AppState& state) {
    auto values = backed_up_values(state.backup_folder, backup_listing_cache(state));
    state.unreadable_backups = unreadable_backups_line(values.unreadable);
    if (state.unreadable_backups) add_log(state, *state.unreadable_backups);
    return values;
}

}  // namespace

std::optional<std::string> real_usb_serial(const AdapterEntry& entry) {
    const std::string& suffix = entry.instance_suffix;
    if (suffix.empty() || suffix.find('&') != std::string::npos) return std::nullopt;
    return suffix;
}

std::vector<std::string> taken_macs(const AppState& state, const BackedUpValues& backed_up) {
    std::vector<std::string> macs;
    if (state.loaded) {
        macs.push_back(state.loaded->identity.mac);
        macs.push_back(state.loaded->entry.mac);
        if (state.loaded->mac_history)
            for (const auto& entry : state.loaded->mac_history->entries) macs.push_back(entry.value);
        for (const auto& row : state.loaded->mac_rows) macs.push_back(row.value);
    }
    for (const auto& adapter : state.adapters) macs.push_back(adapter.mac);
    macs.insert(macs.end(), backed_up.macs.begin(), backed_up.macs.end());
    return macs;
}

std::vector<std::string> taken_serials(const AppState& state, const BackedUpValues& backed_up) {
    std::vector<std::string> serials;
    if (state.loaded) {
        if (auto serial = predicted_usb_serial(state.loaded->identity)) serials.push_back(*serial);
        if (auto serial = real_usb_serial(state.loaded->entry)) serials.push_back(*serial);
        if (state.loaded->serial_history)
            for (const auto& entry : state.loaded->serial_history->entries) add_serial_label(serials, entry.value);
        for (const auto& row : state.loaded->serial_rows) add_serial_label(serials, row.value);
    }
    for (const auto& adapter : state.adapters)
        if (auto serial = real_usb_serial(adapter)) serials.push_back(*serial);
    serials.insert(serials.end(), backed_up.serials.begin(), backed_up.serials.end());
    return serials;
}

void new_unique_mac(AppState& state) {
    if (!state.loaded || !state.loaded->mac) return;
    auto backed_up = backed_up_values_for_draw(state);
    auto mode = state.advanced ? MacMode::Advanced : MacMode::Safe;
    auto mac = unique_mac(mode, *state.loaded->mac, taken_macs(state, backed_up), state.random);
    if (!mac) {
        state.error = mac.error();
        add_log(state, fmt::format("New unique MAC: {}", mac.error()));
        return;
    }
    apply_value(state, ValueKind::Mac, mac->canonical());
    add_log(state, fmt::format("New unique MAC {} put into the boxes.", mac->display()));
}

void new_unique_serial(AppState& state) {
    if (!state.loaded) return;
    auto backed_up = backed_up_values_for_draw(state);
    auto serial = unique_serial(taken_serials(state, backed_up), state.random);
    if (!serial) {
        state.error = serial.error();
        add_log(state, fmt::format("New unique serial: {}", serial.error()));
        return;
    }
    apply_value(state, ValueKind::Serial, std::string(kSerialLabelPrefix) + *serial);
    add_log(state, fmt::format("New unique serial {} put into the custom box.", *serial));
}

void make_serial_follow_mac(AppState& state) { apply_value(state, ValueKind::Serial, "follows MAC"); }

}  // namespace kelmora
