#include "ui/card_frame.hpp"

#include "ui/widgets.hpp"

#include <imgui_internal.h>

namespace kelmora::ui {

void begin_card(CardFrame& card, std::string title, ImVec2 at, float width) {
    card.title = std::move(title);
    card.min = at;
    card.width = width;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The content goes into the front channel so that the frame, whose height is known only
    // at the end, can be painted behind it.
    card.splitter.Split(window->DrawList, 2);
    card.splitter.SetCurrentChannel(window->DrawList, 1);
    // Narrow the region the content lays itself out in to the card's inner width.
    card.saved_work_max = window->WorkRect.Max.x;
    card.saved_content_max = window->ContentRegionRect.Max.x;
    float inner_right = at.x + width - kCardMargin;
    window->WorkRect.Max.x = inner_right;
    window->ContentRegionRect.Max.x = inner_right;
    ImGui::SetCursorScreenPos(ImVec2(at.x + kCardMargin, at.y + kCardMargin));
    ImGui::BeginGroup();
    // Text wraps at the card's inner edge: 0 means the work rectangle's right side, which the
    // card has just narrowed (a non-zero wrap position would be window-local, not on screen).
    ImGui::PushTextWrapPos(0.0f);
    text(card.title, TextSize::s17, Face::strong);
    record_metric("title:" + card.title, ImGui::GetItemRectMin(), ImVec2(inner_right, ImGui::GetItemRectMax().y));
    card.content_start = ImGui::GetCursorScreenPos();
}

float end_card(CardFrame& card) {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    float content_bottom = ImGui::GetItemRectMax().y;
    window->WorkRect.Max.x = card.saved_work_max;
    window->ContentRegionRect.Max.x = card.saved_content_max;
    ImVec2 max(card.min.x + card.width, content_bottom + kCardMargin);
    ImDrawList* draw = window->DrawList;
    card.splitter.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(card.min, max, colour(kCardFill), kCardRounding);
    draw->AddRect(card.min, max, ImGui::GetColorU32(ImGuiCol_Border), kCardRounding);
    card.splitter.Merge(draw);
    record_metric("card:" + card.title, card.min, max);
    ImGui::SetCursorScreenPos(card.min);
    ImGui::Dummy(ImVec2(card.width, max.y - card.min.y));
    return content_bottom - card.content_start.y;
}

}  // namespace kelmora::ui
