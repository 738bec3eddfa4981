#include "ui/keyboard.hpp"

#include "app/frame.hpp"
#include "platform/os/window_system.hpp"
#include "ui/widgets.hpp"
#include "views/page_model.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace kelmora::ui {

namespace {

constexpr float kRingGap = 3;
constexpr float kRingThickness = 2;

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }
bool key_pressed_repeating(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), true); }

// The toolkit's keys are the window system's own key codes; a letter's is the key labelled
// with it, asked only while Ctrl is down.
bool ctrl_letter_pressed(char letter) {
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyCtrl && !io.KeyAlt && ImGui::IsKeyPressed(letter_key_code(letter), false);
}

}  // namespace

void enable_keyboard_navigation() { ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard; }

void begin_tab_stops() { ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true); }

void end_tab_stops() { ImGui::PopItemFlag(); }

void tab_from_the_focus() {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    bool tabbing = (context.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0;
    if (tabbing && context.NavTabbingDir == 0 && context.NavId != 0) context.NavTabbingDir = +1;
    if (context.NavJustMovedToId != 0 || (tabbing && context.NavMoveSubmitted)) context.NavDisableHighlight = false;
}

void tab_from_a_lost_focus() {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    bool tabbing = (context.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0;
    // Forward, the toolkit counts down from the focused control and takes the first control
    // only when it met the focused one on its way; one it never met leaves the count below zero.
    if (tabbing && context.NavMoveSubmitted && context.NavTabbingDir == +1 && context.NavTabbingCounter < 0)
        context.NavTabbingCounter = 1;
}

void claim_arrow_keys() {
    const ImGuiContext& context = *ImGui::GetCurrentContext();
    bool tabbing = (context.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0;
    if (context.NavMoveSubmitted && context.NavMoveDir != ImGuiDir_None && !tabbing) ImGui::NavMoveRequestCancel();
}

bool last_item_has_keyboard_focus() {
    const ImGuiContext& context = *ImGui::GetCurrentContext();
    return !context.NavDisableHighlight && context.NavId != 0 && context.NavId == ImGui::GetItemID();
}

void scroll_area_stop(std::string_view id, ImGuiWindow* area) {
    ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::ItemAdd(rect, ImGui::GetID(id.data(), id.data() + id.size()));
    focus_ring_around_last_item(0);
    if (!last_item_has_keyboard_focus()) return;
    float line = ImGui::GetTextLineHeightWithSpacing();
    float step = key_pressed_repeating(ImGuiKey_DownArrow) ? line : key_pressed_repeating(ImGuiKey_UpArrow) ? -line : 0;
    if (step == 0) return;
    claim_arrow_keys();
    ImGui::SetScrollY(area, area->Scroll.y + step);
}

void hover_text_stop(std::string_view id, ImVec2 min, ImVec2 max, const std::string& hover) {
    ImRect rect(min, max);
    ImGuiID item = ImGui::GetID(id.data(), id.data() + id.size());
    ImGui::ItemAdd(rect, item);
    bool hovered = ImGui::ItemHoverable(rect, item);
    focus_ring_around_last_item(0);
    if (!hovered && !last_item_has_keyboard_focus()) return;
    ImGui::SetTooltip("%s", hover.c_str());
    record_text(hover);
}

void focus_ring_around_last_item(float rounding) {
    const ImGuiContext& context = *ImGui::GetCurrentContext();
    if (context.NavDisableHighlight || context.NavId == 0 || context.NavId != ImGui::GetItemID()) return;
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - kRingGap, min.y - kRingGap),
                                        ImVec2(max.x + kRingGap, max.y + kRingGap),
                                        ImGui::GetColorU32(ImGuiCol_NavHighlight), rounding + kRingGap, 0,
                                        kRingThickness);
}

void read_again_shortcut(AppState& state) {
    bool pressed = ImGui::IsKeyPressed(f5_key_code(), false) || ctrl_letter_pressed('R');
    if (!pressed) return;
    auto reread = reread_button(state);
    if (reread && reread->enabled) read_again(state);
}

bool quit_shortcut_pressed() { return ctrl_letter_pressed('Q'); }

bool escape_pressed() { return key_pressed(ImGuiKey_Escape); }

}  // namespace kelmora::ui
