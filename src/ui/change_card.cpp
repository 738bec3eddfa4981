#include "ui/change_card.hpp"

#include "views/change_view.hpp"
#include "app/backup_listing.hpp"
#include "app/editor.hpp"
#include "app/review_actions.hpp"
#include "app/unique_values.hpp"
#include "ui/tone_style.hpp"
#include "ui/keyboard.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>

#include <array>

namespace kelmora::ui {

namespace {

constexpr float kSerialRowRounding = 4;
constexpr float kOutlineThickness = 1.5f;
constexpr float kChoiceFillOpacity = 0.25f;
constexpr float kRowInset = 8;
constexpr float kRowLabelShare = 0.30f;   // the serial row's label column, of the row width
constexpr float kSwatchSize = 10;
constexpr float kReviewButtonHeight = 30;
// Only the first two shares place a column: in a panel 400 wide, the present value starts at 60
// and the new one at 208.
constexpr std::array<float, 3> kResultColumnShares = {0.15f, 0.37f, 0.48f};
// The Safe tab draws the boxes from index 3 on; the maker text stands in for the three before
// them.
constexpr size_t kSafeFirstBox = 3;

void outline_last_item(Rgba rgba) {
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), colour(rgba),
                                        kSerialRowRounding, 0, kOutlineThickness);
}

// The blue fill follows the tab being edited and the green outline the one the view reports for
// the adapter, so one button can carry both.
void safe_advanced_tabs(AppState& state, const ChangeView& view) {
    for (bool advanced : {false, true}) {
        const char* label = advanced ? "Advanced" : "Safe";
        if (advanced) ImGui::SameLine();
        bool selected = state.advanced == advanced;
        if (selected) ImGui::PushStyleColor(ImGuiCol_Button, colour(kBlue));
        bool clicked = button(label);
        if (selected) ImGui::PopStyleColor();
        if (view.advanced_on_adapter == advanced) outline_last_item(kGreen);
        if (clicked) set_advanced(state, advanced);
    }
}

// Usable once the backups folder is listed, so that a press never waits for the listing.
bool unique_value_button(const AppState& state, std::string_view label) {
    return button(label, backup_listing_ready(state));
}

// One two-character box; true when the focus should go on to the next one.
bool mac_box(AppState& state, size_t index) {
    // std::string::copy writes no terminator; the zeroed extra char supplies it, and the copy
    // length keeps a longer string from overrunning the buffer.
    std::array<char, kMacBoxWidth + 1> buffer{};
    state.mac_boxes[index].copy(buffer.data(), kMacBoxWidth);
    // ImGui shows nothing after "##", so the box has an id but no label; cutting the two signs off
    // gives the recorded name, such as "mac-box3".
    std::string id = fmt::format("##mac-box{}", index);
    ImGui::SetNextItemWidth(ImGui::CalcTextSize("WW").x + 2 * ImGui::GetStyle().FramePadding.x);
    // A click selects both digits, so typing replaces them.
    bool edited = ImGui::InputText(id.c_str(), buffer.data(), buffer.size(),
                                   ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase |
                                       ImGuiInputTextFlags_AutoSelectAll);
    record_widget(id.substr(2));
    // type_mac_box runs only in a frame where the text was edited, so an untouched box never moves
    // the focus.
    return edited && type_mac_box(state, index, buffer.data());
}

void mac_boxes(AppState& state, const ChangeView& view) {
    size_t first = state.advanced ? 0 : kSafeFirstBox;
    if (!state.advanced) {
        ImGui::AlignTextToFramePadding();
        text(view.maker + ":");
        ImGui::SameLine(0, 2);
    }
    bool focus_next = false;
    for (size_t i = first; i < state.mac_boxes.size(); ++i) {
        if (i > first) {
            ImGui::SameLine(0, 2);
            text(":");
            ImGui::SameLine(0, 2);
        }
        if (focus_next) ImGui::SetKeyboardFocusHere();
        focus_next = mac_box(state, i);
    }
    ImGui::SameLine();
    if (button("Reset to current")) reset_to_current(state);
    ImGui::SameLine();
    if (unique_value_button(state, "New unique MAC")) new_unique_mac(state);
}

void legend() {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    auto swatch = [&](Rgba rgba, bool filled, std::string_view label) {
        ImVec2 at = ImGui::GetCursorScreenPos();
        float top = at.y + (ImGui::GetTextLineHeight() - kSwatchSize) / 2;
        ImVec2 min(at.x, top), max(at.x + kSwatchSize, top + kSwatchSize);
        if (filled) draw->AddRectFilled(min, max, colour(rgba), 2);
        else draw->AddRect(min, max, colour(rgba), 2, 0, kOutlineThickness);
        // Painting on the draw list does not move the layout cursor; the dummy reserves the
        // swatch's place so that the label lands beside it.
        ImGui::Dummy(ImVec2(kSwatchSize, ImGui::GetTextLineHeight()));
        ImGui::SameLine();
        weak_text(label, TextSize::small);
    };
    swatch(kGreen, false, "on the adapter now");
    ImGui::SameLine(0, 16);
    swatch(kBlue, true, "your choice");
}

void custom_serial_box(AppState& state) {
    std::array<char, kSerialDigits + 1> buffer{};
    state.custom_serial.copy(buffer.data(), kSerialDigits);
    ImGui::SetNextItemWidth(ImGui::CalcTextSize("WWWWWWWWWWWWWWW").x + 2 * ImGui::GetStyle().FramePadding.x);
    bool edited = ImGui::InputTextWithHint("##custom-serial", "15 hex digits", buffer.data(), buffer.size(),
                                           ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase);
    record_widget("custom-serial");
    // A click into the box picks Custom; passing through it with Tab changes nothing until a
    // digit is typed.
    if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) choose_serial(state, kChoiceCustom);
    if (edited) type_custom_serial(state, buffer.data());
}

void serial_row(AppState& state, const SerialRowView& row) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    float line = ImGui::GetFrameHeight();
    float height = line + ImGui::GetTextLineHeight() + 3 * ImGui::GetStyle().ItemSpacing.y;
    std::string id = "##serial-row" + row.label;
    ImGui::PushStyleColor(ImGuiCol_Header, colour(with_opacity(kBlue, kChoiceFillOpacity)));
    if (ImGui::Selectable(id.c_str(), row.selected, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(width, height)))
        choose_serial(state, row.choice);
    ImGui::PopStyleColor();
    record_widget(id.substr(2));
    ImVec2 max = ImGui::GetItemRectMax();
    if (row.selected) outline_last_item(kBlue);
    if (row.on_adapter) outline_last_item(kGreen);
    focus_ring_around_last_item(kSerialRowRounding);

    ImGui::SetCursorScreenPos(ImVec2(min.x + kRowInset, min.y + ImGui::GetStyle().ItemSpacing.y));
    ImGui::AlignTextToFramePadding();
    strong_text(row.label, row.selected ? std::optional(kBlue) : std::nullopt);
    same_line_at(min.x + kRowInset + kRowLabelShare * width);
    if (row.choice == kChoiceCustom) {
        custom_serial_box(state);
        ImGui::SameLine();
        if (unique_value_button(state, "New unique serial")) new_unique_serial(state);
    } else {
        ImGui::AlignTextToFramePadding();
        mono_text(row.value);
    }
    for (const auto& tag : row.tags) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        text(fmt::format("[{}]", tag), TextSize::small, Face::regular, tag == "will change" ? kAmber : kBlue);
    }
    ImGui::SetCursorScreenPos(ImVec2(min.x + kRowInset, min.y + line + 2 * ImGui::GetStyle().ItemSpacing.y));
    weak_text(row.description, TextSize::small);
    ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
    ImGui::Dummy(ImVec2(width, 0));
}

void result_panel(const ChangeView& view) {
    strong_text("Result after replug");
    // A message replaces the whole table, the cost line included.
    if (view.result_message) {
        tone_text(*view.result_message, true);
        return;
    }
    float width = ImGui::GetContentRegionAvail().x;
    float x = ImGui::GetCursorScreenPos().x;
    for (const auto& row : view.result_rows) {
        text(row.label);
        same_line_at(x + kResultColumnShares[0] * width);
        mono_text(row.now);
        same_line_at(x + (kResultColumnShares[0] + kResultColumnShares[1]) * width);
        if (row.changes) text(row.after, TextSize::body, Face::mono, kAmber);
        else weak_text("(stays)");
    }
    text(view.cost_line);
}

std::optional<std::pair<PairingNote, NoteAction>> note_with_actions(const PairingNote& note, size_t index) {
    wrapped_text(note.text);
    std::optional<std::pair<PairingNote, NoteAction>> clicked;
    for (size_t i = 0; i < note.actions.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        // The suffix keeps ids apart when notes offer actions with equal labels: the second action
        // of note 1 ends in "##note1-1".
        if (button(fmt::format("{}##note{}-{}", note.actions[i].label, index, i))) clicked = {note, note.actions[i]};
    }
    return clicked;
}

void notes(AppState& state, const ChangeView& view) {
    if (view.no_notes) {
        weak_text(kNoPairingNotes);
        return;
    }
    std::optional<std::pair<PairingNote, NoteAction>> clicked;
    if (!view.notes.empty()) clicked = note_with_actions(view.notes.front(), 0);
    // Stays true when there is no "more" node, so that the remaining notes and the left-behind
    // text are still drawn without one.
    bool rest_open = true;
    // The fixed id "more-notes" keeps the node open or closed when the number in its label
    // changes.
    if (view.more_notes > 0) rest_open = ImGui::TreeNode("more-notes", "(+%d more)", view.more_notes);
    if (view.more_notes > 0) record_widget(fmt::format("(+{} more)", view.more_notes));
    if (rest_open) {
        for (size_t i = 1; i < view.notes.size(); ++i)
            if (auto action = note_with_actions(view.notes[i], i)) clicked = action;
        if (view.left_behind) wrapped_text(*view.left_behind);
        // TreePop may only follow a TreeNode that returned true, hence both conditions.
        if (view.more_notes > 0) ImGui::TreePop();
    }
    // Applied once all notes are drawn, so the state does not change halfway through the list.
    if (clicked) apply_note_action(state, clicked->first, clicked->second);
}

void review_button(AppState& state, const ChangeView& view, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    ImGui::PushStyleColor(ImGuiCol_Button, colour(kReviewButtonFill));
    bool clicked = ImGui::Button("Review & write...##review_button", ImVec2(0, kReviewButtonHeight));
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    record_metric("review_button", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    record_widget("Review & write...");
    record_text("Review & write...");
    // Opening the review depends on the conditions themselves, not only on how the button is
    // drawn.
    if (clicked && enabled && view.review_enabled) open_review(state);
}

}  // namespace

void draw_change_card(AppState& state, const ChangeCardInput& input) {
    if (!state.loaded) return;
    ChangeView view = remembered_change_view(state, input.writing_allowed);
    ImGui::BeginDisabled(!input.enabled);
    safe_advanced_tabs(state, view);
    space(8);
    strong_text("New MAC address");
    weak_text("Type the MAC you want. The boxes start with the current MAC.");
    mac_boxes(state, view);
    if (state.unreadable_backups) wrapped_text(*state.unreadable_backups, TextSize::body, kAmber);
    tone_text(view.box_line, true);
    space(12);
    strong_text("New USB serial");
    legend();
    if (view.unsupported_source) wrapped_text(*view.unsupported_source, TextSize::body, kAmber);
    for (const auto& row : view.serial_rows) serial_row(state, row);
    space(12);
    result_panel(view);
    space(8);
    notes(state, view);
    ImGui::EndDisabled();
    space(input.padding);
    review_button(state, view, input.enabled && view.review_enabled);
}

}  // namespace kelmora::ui
