#pragma once
#include "app/app_state.hpp"
#include "backup/backed_up_adapters.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// An amber line of the Current adapter card: another adapter, plugged in or backed up, has the
// loaded adapter's MAC or USB serial. It only informs; the offered action is the cheapest fix.
struct DuplicateLine {
    std::string text;
    bool offers_follow_mac = false;  // the serial is fixed and another adapter reports it too
    bool operator==(const DuplicateLine&) const = default;
};

constexpr std::string_view kFollowMacAction = "Make the serial follow the MAC";

// The lines for the loaded adapter: listed adapters with the same running MAC, then with the
// same real USB serial, then backups of adapters with another factory MAC whose latest MAC is
// the loaded adapter's running or stored MAC. None while nothing is loaded.
std::vector<DuplicateLine> duplicate_lines(const AppState& state, std::span<const BackedUpAdapter> backups);

// The same, listing the backups folder again only when the loaded adapter or its backup changed.
std::vector<DuplicateLine> remembered_duplicate_lines(AppState& state);

struct DuplicatesMemo {
    EfuseDump image;
    std::vector<Event> backup_history;
    std::vector<BackedUpAdapter> backups;
};

// "[same MAC]", "[same USB serial]" or "[same MAC, same USB serial]" when another listed
// adapter shares them; empty when none does.
std::string duplicate_marks(const AppState& state, const AdapterEntry& entry);

// A picker row, with those marks.
std::string marked_picker_row(const AppState& state, const AdapterEntry& entry);

}  // namespace kelmora
