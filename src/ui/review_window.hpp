#pragma once
#include "app/app_state.hpp"

namespace kelmora::ui {

// The modal review of the change under review, drawn above the page while a review exists.
void draw_review_window(AppState& state);

}  // namespace kelmora::ui
