#pragma once
#include "views/tone.hpp"

#include <imgui.h>

namespace kelmora::ui {

// A line in the look its tone asks for.
void tone_text(const ToneText& line, bool wrapped = false);

// Continues on the line of the last item, at this screen x.
void same_line_at(float screen_x);

}  // namespace kelmora::ui
