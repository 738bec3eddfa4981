#include "ui/efuse_map_view.hpp"

#include "views/efuse_map.hpp"
#include "views/review_view.hpp"
#include "ui/keyboard.hpp"
#include "ui/widgets.hpp"

#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace kelmora::ui {

namespace {

constexpr float kCellSize = 12;
constexpr float kCompactCellSize = 6;
constexpr float kGutter = 40;  // the row offsets on the left
constexpr float kMapCellGap = 2;
constexpr float kCompactMapCellGap = 1;
constexpr float kOutline = 1.5f;
constexpr float kSwatch = 10;
constexpr float kCursorGap = 1.5f;
constexpr float kCursorThickness = 2;
constexpr float kTipGap = 6;

void draw_cell(ImDrawList* list, const MapCell& cell, ImVec2 min, float size) {
    ImVec2 max(min.x + size, min.y + size);
    if (cell.kind == MapClass::Free) {
        list->AddRect(min, max, colour(brightened(map_class_colour(MapClass::Free), 1.6f)), 1);
    } else {
        list->AddRectFilled(min, max, colour(map_class_colour(cell.kind)), 1);
    }
    if (cell.mark == MapMark::None) return;
    Rgba outline = cell.mark == MapMark::Appended ? kMapAppendedOutline : kMapZeroedOutline;
    float inset = -kOutline / 2;
    list->AddRect(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset), colour(outline), 1, 0,
                  kOutline);
}

// Each row's first offset, in the mono face, so that a cell can be found by its offset.
void draw_row_offsets(ImDrawList* list, ImVec2 start, float pitch, size_t rows) {
    ImFont* mono = font(TextSize::small, Face::mono);
    float size = kSmallSize;
    for (size_t row = 0; row < rows; ++row) {
        std::string label = fmt::format("{:04X}", row * kMapBytesPerRow);
        float top = start.y + pitch * static_cast<float>(row) + (pitch - size) / 2 - 1;
        list->AddText(mono, size, ImVec2(start.x, top), weak_text_colour(), label.c_str());
    }
}

void legend_entry(std::string_view name, Rgba fill, bool outline_only) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    float top = at.y + (ImGui::GetTextLineHeight() - kSwatch) / 2;
    ImVec2 min(at.x, top), max(at.x + kSwatch, top + kSwatch);
    if (outline_only) ImGui::GetWindowDrawList()->AddRect(min, max, colour(fill), 1, 0, kOutline);
    else ImGui::GetWindowDrawList()->AddRectFilled(min, max, colour(fill), 1);
    ImGui::Dummy(ImVec2(kSwatch, ImGui::GetTextLineHeight()));
    ImGui::SameLine(0, 4);
    text(name, TextSize::small);
    ImGui::SameLine(0, 14);
}

void draw_legend(const EfuseMap& map) {
    for (MapClass kind : kMapLegend) {
        if (!map_holds(map, kind)) continue;
        Rgba fill = kind == MapClass::Free ? brightened(map_class_colour(kind), 1.6f) : map_class_colour(kind);
        legend_entry(map_class_name(kind), fill, kind == MapClass::Free);
    }
    if (map_has_mark(map, MapMark::Appended)) legend_entry("Written by this change", kMapAppendedOutline, true);
    if (map_has_mark(map, MapMark::Zeroed)) legend_entry("Set to zero by this change", kMapZeroedOutline, true);
    ImGui::NewLine();
}

ImVec2 cell_min(ImVec2 origin, float pitch, size_t offset) {
    return ImVec2(origin.x + pitch * static_cast<float>(offset % kMapBytesPerRow),
                  origin.y + pitch * static_cast<float>(offset / kMapBytesPerRow));
}

std::optional<MapMove> arrow_pressed() {
    const std::pair<ImGuiKey, MapMove> arrows[] = {{ImGuiKey_LeftArrow, MapMove::left},
                                                   {ImGuiKey_RightArrow, MapMove::right},
                                                   {ImGuiKey_UpArrow, MapMove::up},
                                                   {ImGuiKey_DownArrow, MapMove::down}};
    for (auto [key, move] : arrows)
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key))) return move;
    return std::nullopt;
}

// The cell whose details show, and where: the keyboard's cursor while the map has the focus,
// else the cell under the mouse.
struct ShownCell {
    size_t offset = 0;
    bool by_keyboard = false;
    ImVec2 tip_at;
};

// The map with the focus keeps the arrow keys for its cursor, which lives in the window's memory
// under the map's id; the cursor is outlined.
size_t keyboard_cursor(const EfuseMap& map, ImVec2 origin, float pitch, float size) {
    ImGuiStorage* memory = ImGui::GetStateStorage();
    ImGuiID id = ImGui::GetItemID();
    auto cursor = static_cast<size_t>(std::max(memory->GetInt(id, 0), 0));
    if (auto move = arrow_pressed()) {
        claim_arrow_keys();
        cursor = moved_map_cursor(cursor, *move, map.cells.size());
        memory->SetInt(id, static_cast<int>(cursor));
    }
    ImVec2 min = cell_min(origin, pitch, cursor);
    float inset = -kCursorGap;
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x + inset, min.y + inset),
                                        ImVec2(min.x + size - inset, min.y + size - inset),
                                        ImGui::GetColorU32(ImGuiCol_NavHighlight), 1, 0, kCursorThickness);
    return cursor;
}

std::optional<ShownCell> shown_cell(const EfuseMap& map, ImVec2 origin, float pitch, float size) {
    if (map.cells.empty()) return std::nullopt;
    if (last_item_has_keyboard_focus()) {
        size_t cursor = keyboard_cursor(map, origin, pitch, size);
        ImVec2 min = cell_min(origin, pitch, cursor);
        return ShownCell{cursor, true, ImVec2(min.x + size + kTipGap, min.y + size + kTipGap)};
    }
    // The toolkit takes a focused item as hovered wherever the mouse is; only a mouse on a
    // cell picks one.
    ImVec2 mouse = ImGui::GetIO().MousePos;
    if (!ImGui::IsItemHovered() || !ImGui::IsMousePosValid(&mouse)) return std::nullopt;
    auto offset = map_cell_at((mouse.x - origin.x) / pitch, (mouse.y - origin.y) / pitch, map.cells.size());
    if (!offset) return std::nullopt;
    return ShownCell{*offset, false, mouse};
}

}  // namespace

void draw_efuse_map(const AppState& state, bool compact) {
    if (!state.loaded) return;
    const RecordStream& stream = state.loaded->stream;
    // With a review open the map shows what it writes, as its snapshot classified it.
    const bool reviewed = state.review && state.review->view;
    const EfuseMap map = reviewed ? state.review->view->map
                                  : state.review ? classify_bytes(stream, state.review->steps) : classify_bytes(stream);
    if (compact) text(map_marks_caption(map), TextSize::small);
    float size = compact ? kCompactCellSize : kCellSize;
    float pitch = size + (compact ? kCompactMapCellGap : kMapCellGap);
    size_t rows = (map.cells.size() + kMapBytesPerRow - 1) / kMapBytesPerRow;

    ImVec2 start = ImGui::GetCursorScreenPos();
    ImVec2 origin(start.x + (compact ? 0 : kGutter), start.y);
    ImVec2 extent(pitch * kMapBytesPerRow, pitch * static_cast<float>(rows));
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (!compact) draw_row_offsets(list, start, pitch, rows);
    for (size_t offset = 0; offset < map.cells.size(); ++offset) draw_cell(list, map.cells[offset], cell_min(origin, pitch, offset), size);
    ImGui::SetCursorScreenPos(origin);
    const char* name = compact ? "efuse-map-compact" : "efuse-map";
    ImGui::InvisibleButton(name, extent);
    record_widget(name);
    if (!compact) record_metric("efuse_map", origin, ImVec2(origin.x + extent.x, origin.y + extent.y));
    if (auto shown = shown_cell(map, origin, pitch, size)) {
        std::string tip = map_cell_text(map, stream, shown->offset);
        if (shown->by_keyboard) ImGui::SetNextWindowPos(shown->tip_at);
        ImGui::SetTooltip("%s", tip.c_str());
        record_text(tip);
    }
    if (!compact) draw_legend(map);
}

}  // namespace kelmora::ui
