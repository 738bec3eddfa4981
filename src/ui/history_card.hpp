#pragma once
#include "app/app_state.hpp"

namespace kelmora::ui {

// The content of the "History" card below its title; switch-back buttons only while writing
// is allowed.
void draw_history_card(AppState& state, bool writing_allowed);

}  // namespace kelmora::ui
