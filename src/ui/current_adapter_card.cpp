#include "ui/current_adapter_card.hpp"

#include "app/unique_values.hpp"
#include "views/duplicates.hpp"
#include "views/page_model.hpp"
#include "ui/keyboard.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>

#include <imgui_internal.h>

namespace kelmora::ui {

namespace {

constexpr float kBarHeight = 6;
constexpr float kBarRounding = 3;
constexpr float kSlotHeight = 22;
constexpr float kSlotRounding = 4;
constexpr float kRecentCellInset = 8;
constexpr float kRecentCellGap = 4;
constexpr float kDateShare = 0.36f;

void storage(const RecordStream& stream) {
    StorageFigures figures = storage_figures(stream);
    strong_text(figures.free_text);
    ImGui::SameLine();
    weak_text(figures.total_text);
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + kBarHeight);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), kBarRounding);
    if (figures.used_fraction > 0)
        draw->AddRectFilled(min, ImVec2(min.x + (max.x - min.x) * figures.used_fraction, max.y),
                            ImGui::GetColorU32(ImGuiCol_PlotHistogram), kBarRounding);
    ImGui::Dummy(ImVec2(max.x - min.x, kBarHeight));
    record_metric("storage_bar", min, max);
}

// One line of small text clipped to the cell, with an ellipsis when it does not fit.
void cell_text(ImVec2 min, ImVec2 max, const std::string& s, ImU32 colour_u32) {
    ImGui::PushFont(font(TextSize::small));
    ImGui::PushStyleColor(ImGuiCol_Text, colour_u32);
    float top = min.y + (kSlotHeight - ImGui::GetTextLineHeight()) / 2;
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), ImVec2(min.x, top), ImVec2(max.x, max.y), max.x, max.x,
                              s.c_str(), s.c_str() + s.size(), nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    record_text(s);
}

void recent_changes_table(const LoadedAdapter& loaded) {
    auto rows = recent_changes(backup_history(loaded));
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    float inner = width - 2 * kRecentCellInset;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (size_t slot = 0; slot < kRecentChangeSlots; ++slot) {
        ImVec2 min(origin.x, origin.y + kSlotHeight * static_cast<float>(slot));
        ImVec2 max(min.x + width, min.y + kSlotHeight);
        bool filled = slot < rows.size();
        if (filled && slot % 2 == 0) draw->AddRectFilled(min, max, colour(brightened(kCardFill, 1.6f)), kSlotRounding);
        ImVec2 date_min(min.x + kRecentCellInset, min.y);
        ImVec2 date_max(date_min.x + kDateShare * inner - kRecentCellGap, max.y);
        ImVec2 change_min(min.x + kRecentCellInset + kDateShare * inner, min.y);
        ImVec2 change_max(change_min.x + (1 - kDateShare) * inner - kRecentCellGap, max.y);
        if (filled) {
            cell_text(date_min, date_max, rows[slot].date, weak_text_colour());
            cell_text(change_min, change_max, rows[slot].change, ImGui::GetColorU32(ImGuiCol_Text));
            ImGui::PushID(static_cast<int>(slot));
            hover_text_stop("change", change_min, change_max, rows[slot].change);
            ImGui::PopID();
            record_widget(fmt::format("recent-change:{}", slot));
        } else if (slot == 0) {
            cell_text(date_min, date_max, "none recorded", weak_text_colour());
        }
    }
    ImGui::Dummy(ImVec2(width, kSlotHeight * static_cast<float>(kRecentChangeSlots)));
    record_widget("recent-changes");
}

// Other adapters with this one's MAC or USB serial, in amber; the serial's fix as a button.
void duplicate_lines_of(AppState& state) {
    for (const auto& line : remembered_duplicate_lines(state)) {
        wrapped_text(line.text, TextSize::body, kAmber);
        if (line.offers_follow_mac && button(kFollowMacAction, editor_enabled(state))) make_serial_follow_mac(state);
    }
}

}  // namespace

BackupButtons draw_current_adapter_card(AppState& state, bool writing_allowed, float padding) {
    const LoadedAdapter& loaded = *state.loaded;
    space(8);
    draw_facts_grid(loaded);
    if (shows_custom_serial_note(loaded.identity)) weak_text(kCustomSerialNote, TextSize::small);
    duplicate_lines_of(state);
    space(16);
    storage(loaded.stream);
    ImGui::PushTextWrapPos(0.0f);
    weak_text(kSpaceHint, TextSize::small);
    ImGui::PopTextWrapPos();
    space(16);
    draw_backup_grid(loaded);
    space(12);
    strong_text("Recent changes");
    recent_changes_table(loaded);
    space(padding);
    return draw_backup_buttons(writing_allowed);
}

}  // namespace kelmora::ui
