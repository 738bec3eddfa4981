#include "views/change_view.hpp"

#include "app/editor.hpp"
#include "planning/plan_cost.hpp"
#include "history/switch_back_notes.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr size_t kMakerDigits = 6;
constexpr size_t kSerialBoxWidth = kSerialDigits;
constexpr std::string_view kZerosLabel = "zeros";

std::string maker_of(const std::string& mac) { return mac_colon_form(mac.substr(0, kMakerDigits)); }

bool advanced_on_adapter(const LoadedAdapter& loaded) {
    auto factory = factory_mac(loaded.stream.records);
    return factory && factory->canonical().substr(0, kMakerDigits) != loaded.identity.mac.substr(0, kMakerDigits);
}

ToneText box_line(const AppState& state, const std::string& maker) {
    auto mac = validate_mac_boxes(state.mac_boxes);
    if (!mac) return {mac.error(), Tone::Red};
    if (!state.advanced)
        return {"The maker part (first 3 bytes) is fixed in Safe. Use Advanced to change it.", Tone::Weak};
    if (mac->substr(0, kMakerDigits) != state.loaded->identity.mac.substr(0, kMakerDigits))
        return {fmt::format("Maker part changed: the adapter will no longer show the {} maker.", maker), Tone::Amber};
    return {"All six bytes can be changed in Advanced.", Tone::Weak};
}

// "stored, free" when all zeros can come back by a switch-back, "stored" when it was used before.
std::optional<std::string> zeros_tag(const LoadedAdapter& loaded) {
    auto free = std::ranges::any_of(loaded.serial_rows, [](const HistoryRow& row) {
        return row.value == kZerosLabel && row.status.state == RowState::SwitchBack;
    });
    if (free) return "stored, free";
    bool used = loaded.serial_history && std::ranges::any_of(loaded.serial_history->entries, [](const HistoryEntry& e) {
        return e.value == kZerosLabel;
    });
    if (used) return "stored";
    return std::nullopt;
}

bool custom_will_change(const AppState& state) {
    const auto& stored = state.loaded->identity.stored_serial;
    return state.serial_choice_at_load == kChoiceCustom && state.custom_entered && state.custom_serial != stored;
}

std::array<SerialRowView, 4> serial_rows(const AppState& state) {
    auto mac = validate_mac_boxes(state.mac_boxes);
    std::array<SerialRowView, 4> rows{{
        {kChoiceFollowsMac, "Follows the MAC", mac ? "0003" + *mac : "...",
         "Manufacturer default. Serial = 0003 + MAC, changes with the MAC.", false, false, {}},
        {kChoiceZeros, "All zeros", std::string(kAllZerosSerial), "Fixed. Stays the same when the MAC changes.", false,
         false, {}},
        {kChoiceNoSerial, "No serial", "none", "USB reports none. Windows names the adapter by USB port.", false, false,
         {}},
        {kChoiceCustom, "Custom", "", "Fixed. 15 hex digits.", false, false, {}},
    }};
    for (auto& row : rows) {
        row.on_adapter = row.choice == state.serial_choice_at_load;
        row.selected = row.choice == state.serial_choice;
        bool changes = row.choice != state.serial_choice_at_load || (row.choice == kChoiceCustom && custom_will_change(state));
        if (row.selected && changes) row.tags.push_back("will change");
        if (row.choice == kChoiceZeros)
            if (auto tag = zeros_tag(*state.loaded)) row.tags.push_back(*tag);
    }
    return rows;
}

void fill_result(ChangeView& view, const AppState& state, bool writing_allowed) {
    auto proposal = plan_editor_change(state);
    if (!proposal) {
        if (validate_mac_boxes(state.mac_boxes)) view.result_message = ToneText{proposal.error(), Tone::Red};
        else view.result_message = ToneText{"Finish the boxes above to see the result.", Tone::Weak};
        return;
    }
    view.result_rows = identity_rows(proposal->steps);
    bool content = has_content(*proposal);
    view.cost_line = content ? plan_cost_line(proposal->steps) : "Nothing to change";
    if (content) view.left_behind = switch_back_notes(state.loaded->image, proposal->steps);
    view.review_enabled = content && writing_allowed;
}

}  // namespace

std::vector<IdentityRow> identity_rows(std::span<const ChangePlan> steps) {
    if (steps.empty()) return {};
    const Identity& before = steps.front().before;
    const Identity& after = steps.back().after;
    IdentityRow mac{"MAC", mac_colon_form(before.mac), mac_colon_form(after.mac), false};
    IdentityRow serial{"Serial", serial_display(before), serial_display(after), false};
    mac.changes = mac.now != mac.after;
    serial.changes = serial.now != serial.after;
    return {mac, serial};
}

ChangeView change_view(const AppState& state, bool writing_allowed) {
    ChangeView view;
    if (!state.loaded) return view;
    const LoadedAdapter& loaded = *state.loaded;
    view.maker = maker_of(loaded.identity.mac);
    view.advanced_on_adapter = advanced_on_adapter(loaded);
    view.box_line = box_line(state, view.maker);
    if (state.serial_choice_at_load == kKeepUnsupported)
        view.unsupported_source =
            "The current serial source is not supported by this tool. It is kept unless you pick another option.";
    view.serial_rows = serial_rows(state);
    fill_result(view, state, writing_allowed);
    view.notes = pairing_notes(state);
    if (!view.notes.empty()) view.more_notes = int(view.notes.size() - 1) + (view.left_behind ? 1 : 0);
    view.no_notes = view.notes.empty() && !view.left_behind;
    return view;
}

const ChangeView& remembered_change_view(AppState& state, bool writing_allowed) {
    static const std::vector<Event> kNoHistory;
    const LoadedBackup* backup = loaded_backup(state);
    const std::vector<Event>& history = backup ? backup->file.history : kNoHistory;
    auto& memo = state.change_view_memo;
    bool same = memo && state.loaded && memo->image == state.loaded->image && memo->backup_history == history &&
                memo->mac_boxes == state.mac_boxes && memo->advanced == state.advanced &&
                memo->serial_choice == state.serial_choice && memo->serial_choice_at_load == state.serial_choice_at_load &&
                memo->custom_serial == state.custom_serial && memo->custom_entered == state.custom_entered &&
                memo->dismissed_notes == state.dismissed_notes && memo->writing_allowed == writing_allowed;
    if (same) return memo->view;
    ChangeView view = change_view(state, writing_allowed);
    EfuseDump image = state.loaded ? state.loaded->image : EfuseDump{};
    memo = std::make_shared<ChangeViewMemo>(ChangeViewMemo{std::move(image), history, state.mac_boxes, state.advanced,
                                                           state.serial_choice, state.serial_choice_at_load,
                                                           state.custom_serial, state.custom_entered,
                                                           state.dismissed_notes, writing_allowed, std::move(view)});
    return memo->view;
}

bool type_mac_box(AppState& state, size_t index, std::string_view typed) {
    if (index >= state.mac_boxes.size()) return false;
    std::string box = hex_filter(typed, kMacBoxWidth);
    bool reached_full = box.size() == kMacBoxWidth && state.mac_boxes[index] != box;
    state.mac_boxes[index] = std::move(box);
    return reached_full && index + 1 < state.mac_boxes.size();
}

void type_custom_serial(AppState& state, std::string_view typed) {
    state.custom_serial = hex_filter(typed, kSerialBoxWidth);
    state.custom_entered = true;
    state.serial_choice = kChoiceCustom;
}

void choose_serial(AppState& state, int choice) { state.serial_choice = choice; }

}  // namespace kelmora
