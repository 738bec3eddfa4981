#include "ui/simulation_row.hpp"

#include "ui/widgets.hpp"

#include <imgui_stdlib.h>

namespace kelmora::ui {

namespace {
constexpr float kDwordBoxWidth = 56;
}

void draw_simulation_row(Practice& practice, AppState& state) {
    practice_watch_armed_failure(practice, state);
    space(4);
    ImGui::AlignTextToFramePadding();
    weak_text("Simulation");
    ImGui::SameLine(0, 12);
    bool plugged = practice_plugged(practice);
    if (button("Unplug", plugged)) practice_unplug(practice, state);
    ImGui::SameLine();
    if (button("Plug back in", !plugged)) practice_plug_back(practice, state);
    ImGui::SameLine();
    if (button("Add a second adapter")) practice_add_adapter(practice, state);
    ImGui::SameLine();
    if (button("Add a duplicate")) practice_add_duplicate(practice, state);
    ImGui::SameLine();
    if (button("Fail the next write at dword")) practice_fail_next_write(practice, state);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kDwordBoxWidth);
    ImGui::InputTextWithHint("##fail-dword", "k", &practice.fail_dword, ImGuiInputTextFlags_CharsDecimal);
    record_widget("fail-dword");
    // The box takes an eFuse dword index; naming the dwords this change writes tells which k
    // the write will reach.
    if (std::string hint = practice_dword_hint(state); !hint.empty()) {
        ImGui::SameLine();
        // On a narrow window the hint goes below the row rather than past the window's edge.
        if (ImGui::CalcTextSize(hint.c_str()).x > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
        weak_text(hint);
    }
}

}  // namespace kelmora::ui
