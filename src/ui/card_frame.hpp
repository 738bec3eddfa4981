#pragma once
#include <imgui.h>

#include <string>

namespace kelmora::ui {

constexpr float kCardMargin = 16;
constexpr float kCardRounding = 8;

// A framed group: fill and outline behind the content, the title first. Between begin and
// end the available width is the card's inner width. Records "card:{title}" and "title:{title}".
struct CardFrame {
    std::string title;
    ImVec2 min;             // outer top-left
    float width = 0;
    ImVec2 content_start;   // below the title
    ImDrawListSplitter splitter;
    float saved_work_max = 0;
    float saved_content_max = 0;
};

void begin_card(CardFrame& card, std::string title, ImVec2 at, float width);
// Ends the card; returns the height of its content below the title, in points.
float end_card(CardFrame& card);

}  // namespace kelmora::ui
