#include "ui/history_card.hpp"

#include "views/history_view.hpp"
#include "ui/keyboard.hpp"
#include "ui/tone_style.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>

namespace kelmora::ui {

namespace {

constexpr float kHistoryColumnSpacing = 16;
constexpr float kHighlightFactor = 1.3f;
constexpr float kHistoryCellInset = 4;
constexpr float kHistoryRowRounding = 4;

struct Table {
    const char* title;
    ValueKind kind;
    std::vector<HistoryRowView> rows;
};

// Vertically centred in a row of the given height.
void cell_at(float x, float top, float row_height) {
    ImGui::SetCursorScreenPos(ImVec2(x, top + (row_height - ImGui::GetFrameHeight()) / 2));
}

std::optional<HistoryPick> draw_table(const Table& table, float width, bool writing_allowed) {
    strong_text(table.title);
    auto widths = history_column_widths(width);
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float x = origin.x + kHistoryCellInset;
    std::array<float, 4> column_x{};
    for (size_t i = 0; i < column_x.size(); ++i) {
        column_x[i] = x;
        x += widths[i];
    }
    const char* headers[] = {"Value", "First seen", "Status", ""};
    for (size_t i = 0; i < column_x.size(); ++i) {
        ImGui::SetCursorScreenPos(ImVec2(column_x[i], origin.y + (kHistoryHeaderHeight - ImGui::GetTextLineHeight()) / 2));
        weak_text(headers[i]);
    }
    std::optional<HistoryPick> pick;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float top = origin.y + kHistoryHeaderHeight;
    ImGui::PushID(table.title);
    for (size_t r = 0; r < table.rows.size(); ++r, top += kHistoryRowHeight) {
        const HistoryRowView& row = table.rows[r];
        if (history_row_highlighted(r))
            draw->AddRectFilled(ImVec2(origin.x, top), ImVec2(origin.x + width, top + kHistoryRowHeight),
                                colour(brightened(kCardFill, kHighlightFactor)), kHistoryRowRounding);
        cell_at(column_x[0], top, kHistoryRowHeight);
        ImGui::AlignTextToFramePadding();
        mono_text(row.value);
        cell_at(column_x[1], top, kHistoryRowHeight);
        ImGui::AlignTextToFramePadding();
        text(row.first_seen);
        cell_at(column_x[2], top, kHistoryRowHeight);
        ImGui::AlignTextToFramePadding();
        tone_text(row.status);
        ImGui::PushID(static_cast<int>(r));
        hover_text_stop("status", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), row.hover);
        ImGui::PopID();
        record_widget(fmt::format("status:{}", row.value));
        if (!row.can_use) continue;
        cell_at(column_x[3], top, kHistoryRowHeight);
        ImGui::PushID(static_cast<int>(r));
        bool clicked = button("Use this", writing_allowed);
        ImGui::PopID();
        record_widget(fmt::format("use-this:{}", row.pick));
        if (clicked) pick = HistoryPick{table.kind, row.pick};
    }
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(origin.x, top));
    ImGui::Dummy(ImVec2(width, 0));
    return pick;
}

// The fade over the bottom of the scroll area and how much more there is.
void scroll_hint() {
    auto hint = history_more_hint(ImGui::GetScrollMaxY() - ImGui::GetScrollY());
    if (!hint) return;
    ImVec2 window_min = ImGui::GetWindowPos();
    ImVec2 size = ImGui::GetWindowSize();
    ImVec2 min(window_min.x, window_min.y + size.y - kHistoryFadeHeight), max(window_min.x + size.x, window_min.y + size.y);
    ImU32 clear = colour(Rgba{kCardFill.r, kCardFill.g, kCardFill.b, 0});
    ImU32 panel = colour(kCardFill);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilledMultiColor(min, max, clear, clear, panel, panel);
    ImVec2 text_size = ImGui::CalcTextSize(hint->c_str());
    draw->AddText(ImVec2(min.x + (size.x - text_size.x) / 2, max.y - text_size.y - 2), weak_text_colour(), hint->c_str());
    record_text(*hint);
}

}  // namespace

void draw_history_card(AppState& state, bool writing_allowed) {
    if (!state.loaded) return;
    wrapped_text(kHistoryExplanation);
    const LoadedBackup* backup = loaded_backup(state);
    Table macs{"MAC addresses", ValueKind::Mac, history_row_views(state.loaded->mac_rows, ValueKind::Mac, backup)};
    Table serials{"USB serial settings", ValueKind::Serial,
                  history_row_views(state.loaded->serial_rows, ValueKind::Serial, backup)};
    float width = ImGui::GetContentRegionAvail().x;
    HistoryLayout layout = history_layout(width, macs.rows.size(), serials.rows.size());
    // Flattened, so that Tab and the arrows reach every row's controls as the page's own.
    if (layout.scrolled)
        ImGui::BeginChild("history-scroll", ImVec2(width, kHistoryScrollMaxHeight), false,
                          ImGuiWindowFlags_NavFlattened);
    std::optional<HistoryPick> pick;
    if (layout.side_by_side) {
        float column = (ImGui::GetContentRegionAvail().x - kHistoryColumnSpacing) / 2;
        ImVec2 origin = ImGui::GetCursorScreenPos();
        ImGui::BeginGroup();
        pick = draw_table(macs, column, writing_allowed);
        ImGui::EndGroup();
        float left_bottom = ImGui::GetItemRectMax().y;
        ImGui::SetCursorScreenPos(ImVec2(origin.x + column + kHistoryColumnSpacing, origin.y));
        ImGui::BeginGroup();
        if (auto right = draw_table(serials, column, writing_allowed)) pick = right;
        ImGui::EndGroup();
        ImGui::SetCursorScreenPos(ImVec2(origin.x, std::max(left_bottom, ImGui::GetItemRectMax().y)));
        ImGui::Dummy(ImVec2(0, 0));
    } else {
        float table_width = ImGui::GetContentRegionAvail().x;
        pick = draw_table(macs, table_width, writing_allowed);
        space(8);
        if (auto second = draw_table(serials, table_width, writing_allowed)) pick = second;
    }
    if (layout.scrolled) {
        scroll_hint();
        ImGui::EndChild();
    }
    if (pick) use_history_value(state, *pick);
}

}  // namespace kelmora::ui
