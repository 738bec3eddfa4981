#include "ui/efuse_map_view.hpp"

#include "views/efuse_map.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>

namespace kelmora::ui {

namespace {

constexpr size_t kBytesPerRow = 64;
constexpr float kCellSize = 12;
constexpr float kCompactCellSize = 6;
constexpr float kGutter = 40;  // the row offsets on the left
constexpr float kMapCellGap = 2;
constexpr float kCompactMapCellGap = 1;
constexpr float kOutline = 1.5f;
constexpr float kSwatch = 10;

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
        std::string label = fmt::format("{:04X}", row * kBytesPerRow);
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

}  // namespace

void draw_efuse_map(const AppState& state, bool compact) {
    if (!state.loaded) return;
    const RecordStream& stream = state.loaded->stream;
    EfuseMap map = state.review ? classify_bytes(stream, state.review->steps) : classify_bytes(stream);
    if (compact) text(map_marks_caption(map), TextSize::small);
    float size = compact ? kCompactCellSize : kCellSize;
    float pitch = size + (compact ? kCompactMapCellGap : kMapCellGap);
    size_t rows = (map.cells.size() + kBytesPerRow - 1) / kBytesPerRow;

    ImVec2 start = ImGui::GetCursorScreenPos();
    ImVec2 origin(start.x + (compact ? 0 : kGutter), start.y);
    ImVec2 extent(pitch * kBytesPerRow, pitch * static_cast<float>(rows));
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (!compact) draw_row_offsets(list, start, pitch, rows);
    for (size_t offset = 0; offset < map.cells.size(); ++offset) {
        ImVec2 min(origin.x + pitch * static_cast<float>(offset % kBytesPerRow),
                   origin.y + pitch * static_cast<float>(offset / kBytesPerRow));
        draw_cell(list, map.cells[offset], min, size);
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::InvisibleButton(compact ? "efuse-map-compact" : "efuse-map", extent);
    if (!compact) record_metric("efuse_map", origin, ImVec2(origin.x + extent.x, origin.y + extent.y));
    if (ImGui::IsItemHovered()) {
        ImVec2 mouse = ImGui::GetIO().MousePos;
        auto column = static_cast<size_t>((mouse.x - origin.x) / pitch);
        auto row = static_cast<size_t>((mouse.y - origin.y) / pitch);
        size_t offset = row * kBytesPerRow + column;
        if (column < kBytesPerRow && offset < map.cells.size()) {
            std::string tip = map_cell_text(map, stream, offset);
            ImGui::SetTooltip("%s", tip.c_str());
        }
    }
    if (!compact) draw_legend(map);
}

}  // namespace kelmora::ui
