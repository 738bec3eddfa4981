#pragma once
#include "app/app_state.hpp"
#include "views/pairing_notes.hpp"
#include "views/tone.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// One row of the "New USB serial" list.
struct SerialRowView {
    int choice = kChoiceFollowsMac;
    std::string label;        // also names the row: "serial-row" + label
    std::string value;        // the value cell; the Custom row shows its text box instead
    std::string description;
    bool on_adapter = false;  // outlined green: what the adapter uses now
    bool selected = false;    // drawn blue: the user's choice
    std::vector<std::string> tags;
};

// MAC or serial, as the adapter shows it now and after the change.
struct IdentityRow {
    std::string label;  // "MAC" or "Serial"
    std::string now;
    std::string after;
    bool changes = false;
};

// Everything the Change card shows, decided from the state of one frame.
struct ChangeView {
    std::string maker;             // the loaded MAC's first three bytes, e.g. 88:C9:B3
    bool advanced_on_adapter = false;  // which of Safe/Advanced is outlined green
    ToneText box_line;             // under the MAC boxes
    std::optional<std::string> unsupported_source;  // amber note above the serial rows
    std::array<SerialRowView, 4> serial_rows;
    std::optional<ToneText> result_message;  // instead of the table when nothing could be planned
    std::vector<IdentityRow> result_rows;
    std::string cost_line;         // or "Nothing to change"
    std::vector<PairingNote> notes;
    std::optional<std::string> left_behind;  // what the change gives up
    int more_notes = 0;            // shown as "(+{n} more)" after the first pairing note
    bool no_notes = false;         // neither a pairing note nor a left-behind text
    bool review_enabled = false;
};

constexpr std::string_view kNoPairingNotes = "No notes about MAC and serial pairing.";
constexpr size_t kMacBoxWidth = 2;

// The Change card for the loaded adapter; writing_allowed is the frame's writing-allowed predicate.
ChangeView change_view(const AppState& state, bool writing_allowed);

// The same, computed again only when the loaded adapter, its backup history, the editor's
// inputs or the writing-allowed flag differ from the last call's.
const ChangeView& remembered_change_view(AppState& state, bool writing_allowed);

struct ChangeViewMemo {
    EfuseDump image;
    std::vector<Event> backup_history;
    std::array<std::string, 6> mac_boxes;
    bool advanced = false;
    int serial_choice = 0;
    int serial_choice_at_load = 0;
    std::string custom_serial;
    bool custom_entered = false;
    std::vector<std::string> dismissed_notes;
    bool writing_allowed = false;
    ChangeView view;
};

// The first step's identity before and the last step's after.
std::vector<IdentityRow> identity_rows(std::span<const ChangePlan> steps);

// Typing into a MAC box: keeps only hex digits, at most two. True when the keyboard focus
// should move on to the next box.
bool type_mac_box(AppState& state, size_t index, std::string_view typed);

// Typing into the custom serial box selects the Custom row.
void type_custom_serial(AppState& state, std::string_view typed);

void choose_serial(AppState& state, int choice);

}  // namespace kelmora
