#include "ui/tone_style.hpp"

#include "ui/widgets.hpp"

namespace kelmora::ui {

namespace {

std::optional<Rgba> tone_colour(Tone tone) {
    switch (tone) {
        case Tone::Green: return kGreen;
        case Tone::Blue: return kBlue;
        case Tone::Amber: return kAmber;
        case Tone::Grey: return kGrey;
        case Tone::Red: return kRed;
        case Tone::Normal:
        case Tone::Weak:
        case Tone::Strong: break;
    }
    return std::nullopt;
}

}  // namespace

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
