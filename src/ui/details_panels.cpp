#include "ui/details_panels.hpp"

#include "views/page_model.hpp"
#include "ui/efuse_map_view.hpp"
#include "ui/keyboard.hpp"
#include "ui/widgets.hpp"

#include <algorithm>

namespace kelmora::ui {

namespace {

constexpr float kLogMaxHeight = 220;
constexpr float kBackupDotRadius = 4;

// A two-column grid: the labels' column at least the minimum width, values after it.
struct Grid {
    float value_x = 0;
};

Grid begin_grid(const char* id, std::initializer_list<std::string_view> labels) {
    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGridSpacingX, kGridSpacingY));
    float widest = kGridMinColumn;
    for (auto label : labels)
        widest = std::max(widest, font(TextSize::body)->CalcTextSizeA(kBodySize, FLT_MAX, 0, label.data(),
                                                                      label.data() + label.size()).x);
    return Grid{ImGui::GetCursorPosX() + widest + kGridSpacingX};
}

void grid_label(const Grid& grid, std::string_view label) {
    weak_text(label);
    ImGui::SameLine(grid.value_x);
}

void end_grid() {
    ImGui::PopStyleVar();
    ImGui::PopID();
}

}  // namespace

void draw_facts_grid(const LoadedAdapter& loaded) {
    auto facts = adapter_facts(loaded);
    Grid grid = begin_grid("now", {"Name", "MAC", "USB serial", "Serial mode", "Factory MAC"});
    for (const auto& [label, value] : facts) {
        grid_label(grid, label);
        text(value);
    }
    end_grid();
}

void draw_backup_grid(const LoadedAdapter& loaded) {
    BackupLine line = backup_line(loaded);
    Grid grid = begin_grid("backup-info", {"Backup", "Writes"});
    grid_label(grid, "Backup");
    if (line.ok) {
        ImVec2 at = ImGui::GetCursorScreenPos();
        float middle = at.y + ImGui::GetTextLineHeight() / 2;
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + kBackupDotRadius, middle), kBackupDotRadius,
                                                    colour(kGreen));
        ImGui::Dummy(ImVec2(kBackupDotRadius * 2, ImGui::GetTextLineHeight()));
        ImGui::SameLine(0, 6);
        text(line.text);
        hover_text_stop("backup-path", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), line.path);
        record_widget("backup-path");
    } else {
        wrapped_text(line.text, TextSize::body, kRed);
    }
    grid_label(grid, "Writes");
    text(writes_text(loaded));
    end_grid();
}

BackupButtons draw_backup_buttons(bool writing_allowed) {
    BackupButtons clicked;
    clicked.open_folder = button("Open backup folder");
    ImGui::SameLine();
    clicked.restore_original = button("Restore original...", writing_allowed);
    return clicked;
}

void draw_details(const AppState& state) {
    if (state.loaded) {
        strong_text("eFuse map");
        draw_efuse_map(state, false);
        space(8);
        bool open = ImGui::TreeNodeEx("Storage records", ImGuiTreeNodeFlags_NoTreePushOnOpen);
        record_widget("Storage records");
        if (open) {
            ImGui::PushFont(font(TextSize::body, Face::mono));
            std::string report = dump_report(state.loaded->image, state.loaded->stream);
            ImGui::TextUnformatted(report.c_str(), report.c_str() + report.size());
            ImGui::PopFont();
        }
    }
    auto lines = log_lines_shown(state.log);
    ImFont* mono = font(TextSize::body, Face::mono);
    float line_height = mono->FontSize * ImGui::GetIO().FontGlobalScale + ImGui::GetStyle().ItemSpacing.y;
    float height = std::min(kLogMaxHeight, static_cast<float>(lines.size()) * line_height + 8);
    ImGui::BeginChild("log", ImVec2(0, std::max(height, line_height + 8)), false, ImGuiWindowFlags_NavFlattened);
    for (auto line : lines) mono_text(line);
    ImGuiWindow* log = ImGui::GetCurrentWindow();
    ImGui::EndChild();
    scroll_area_stop("log", log);
    record_widget("log");
}

}  // namespace kelmora::ui
