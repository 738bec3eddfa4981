#include "ui/pills.hpp"

#include "ui/widgets.hpp"

namespace kelmora::ui {

namespace {

constexpr std::string_view kSimulatedBadge = "Simulated adapter";

void check_mark(ImDrawList* draw, ImVec2 at, ImU32 colour_u32) {
    // A tick drawn as two strokes, centred in the check mark's width.
    ImVec2 a(at.x + 4, at.y + 0.5f), b(at.x + 7.5f, at.y + 4), c(at.x + 14, at.y - 4);
    draw->AddLine(a, b, colour_u32, 2.0f);
    draw->AddLine(b, c, colour_u32, 2.0f);
}

float pill_width(const PillLook& look) {
    float text_width = font(TextSize::body)->CalcTextSizeA(kBodySize, FLT_MAX, 0, look.label.c_str()).x;
    return kPillTextMargin * 2 + (look.check ? kPillCheckWidth : 0) + text_width;
}

// Next on the row, or at the start of the next row when the window is too narrow for it.
void next_on_row(const PillLook& look) {
    ImGui::SameLine(0, kPillSpacing);
    if (ImGui::GetContentRegionAvail().x < pill_width(look)) ImGui::NewLine();
}

PillLook badge_look(const Badge& b) {
    return PillLook{.label = b.text, .fill = with_opacity(b.colour, kBadgeFillOpacity), .outline = b.colour,
                    .text = b.colour, .check = false};
}

void badge(const Badge& b) {
    next_on_row(badge_look(b));
    pill(badge_look(b));
}

}  // namespace

void pill(const PillLook& look) {
    ImFont* face = font(TextSize::body);
    ImVec2 size = face->CalcTextSizeA(kBodySize, FLT_MAX, 0, look.label.c_str());
    float check = look.check ? kPillCheckWidth : 0;
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 max(min.x + pill_width(look), min.y + kPillHeight);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (look.fill.a > 0) draw->AddRectFilled(min, max, colour(look.fill), kPillRounding);
    draw->AddRect(min, max, colour(look.outline), kPillRounding);
    float middle = min.y + kPillHeight / 2;
    if (look.check) check_mark(draw, ImVec2(min.x + kPillTextMargin - 2, middle), colour(look.text));
    draw->AddText(face, kBodySize, ImVec2(min.x + kPillTextMargin + check, middle - size.y / 2), colour(look.text),
                  look.label.c_str());
    ImGui::Dummy(ImVec2(max.x - min.x, kPillHeight));
    record_widget(look.label);
    record_text(look.label);
}

void step_row(const AppState& state, bool simulated) {
    int step = step_number(state);
    for (int i = 1; i <= kStepCount; ++i) {
        if (i > 1) ImGui::SameLine(0, kPillSpacing);
        pill(step_pill(i, step));
    }
    badge(adapter_count_badge(state.adapters.size()));
    if (auto access = access_badge(state)) badge(*access);
    if (simulated) badge(Badge{std::string(kSimulatedBadge), kAmber});
}

}  // namespace kelmora::ui
