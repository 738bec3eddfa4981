#include "views/duplicates.hpp"

#include "app/backup_listing.hpp"
#include "app/unique_values.hpp"
#include "views/page_model.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

namespace kelmora {

namespace {

bool same_text(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) ==
                                                                std::toupper(static_cast<unsigned char>(y)); });
}

bool same_serial(const AdapterEntry& a, const AdapterEntry& b) {
    auto first = real_usb_serial(a), second = real_usb_serial(b);
    return first && second && same_text(*first, *second);
}

// The loaded adapter as the system lists it now; as it was listed for the read when it is gone.
const AdapterEntry& listed_loaded_entry(const AppState& state) {
    auto found = std::ranges::find(state.adapters, state.loaded->entry.guid, &AdapterEntry::guid);
    return found != state.adapters.end() ? *found : state.loaded->entry;
}

bool serial_fixed(const AppState& state) {
    return state.loaded->identity.serial_index == kSerialCustom && state.serial_choice != kChoiceFollowsMac;
}

std::vector<DuplicateLine> backup_lines(const AppState& state, std::span<const BackedUpAdapter> backups) {
    auto factory = factory_mac(state.loaded->stream.records);
    std::string own_factory = factory ? factory->canonical() : "";
    std::vector<DuplicateLine> lines;
    for (const auto& backup : backups) {
        if (same_text(backup.factory_mac, own_factory)) continue;
        if (same_text(backup.latest_mac, listed_loaded_entry(state).mac) ||
            same_text(backup.latest_mac, state.loaded->identity.mac))
            lines.push_back({fmt::format("Same MAC as the adapter backed up in {}.", backup.file_name)});
    }
    return lines;
}

}  // namespace

std::vector<DuplicateLine> duplicate_lines(const AppState& state, std::span<const BackedUpAdapter> backups) {
    if (!state.loaded) return {};
    const AdapterEntry& own = listed_loaded_entry(state);
    std::vector<DuplicateLine> macs, serials;
    for (const auto& other : state.adapters) {
        if (other.guid == own.guid) continue;
        if (same_text(other.mac, own.mac)) macs.push_back({fmt::format("Same MAC as {}.", other.friendly_name)});
        if (same_serial(other, own))
            serials.push_back({fmt::format("Same USB serial as {}.", other.friendly_name), serial_fixed(state)});
    }
    auto lines = std::move(macs);
    lines.insert(lines.end(), serials.begin(), serials.end());
    auto from_backups = backup_lines(state, backups);
    lines.insert(lines.end(), from_backups.begin(), from_backups.end());
    return lines;
}

std::vector<DuplicateLine> remembered_duplicate_lines(AppState& state) {
    if (!state.loaded) return {};
    const std::vector<Event>& history = backup_history(*state.loaded);
    auto& memo = state.duplicates_memo;
    bool same = memo && memo->image == state.loaded->image && memo->backup_history == history;
    if (!same) {
        auto listing = list_backups(state.backup_folder, backup_listing_cache(state));
        memo = std::make_shared<DuplicatesMemo>(DuplicatesMemo{state.loaded->image, history, std::move(listing.adapters)});
    }
    return duplicate_lines(state, memo->backups);
}

std::string duplicate_marks(const AppState& state, const AdapterEntry& entry) {
    bool mac = false, serial = false;
    for (const auto& other : state.adapters) {
        if (other.guid == entry.guid) continue;
        mac = mac || same_text(other.mac, entry.mac);
        serial = serial || same_serial(other, entry);
    }
    std::vector<std::string_view> marks;
    if (mac) marks.push_back("same MAC");
    if (serial) marks.push_back("same USB serial");
    if (marks.empty()) return {};
    return fmt::format("[{}]", fmt::join(marks, ", "));
}

std::string marked_picker_row(const AppState& state, const AdapterEntry& entry) {
    std::string marks = duplicate_marks(state, entry);
    if (marks.empty()) return picker_row(entry);
    return fmt::format("{}    {}", picker_row(entry), marks);
}

}  // namespace kelmora
