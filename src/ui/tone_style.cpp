#include "ui/tone_style.hpp"

#include "ui/widgets.hpp"

namespace kelmora::ui {

void tone_text(const ToneText& line, bool wrapped) {
    if (wrapped) ImGui::PushTextWrapPos(0.0f);
    if (line.tone == Tone::Weak) weak_text(line.text);
    else if (line.tone == Tone::Strong) strong_text(line.text);
    else text(line.text, TextSize::body, Face::regular, tone_colour(line.tone));
    if (wrapped) ImGui::PopTextWrapPos();
}

void same_line_at(float screen_x) {
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(screen_x, ImGui::GetCursorScreenPos().y));
}

}  // namespace kelmora::ui
