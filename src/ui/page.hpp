#pragma once
#include "app/app_state.hpp"

#include <functional>

namespace kelmora::ui {

struct PageOptions {
    bool simulated = false;               // the practice mode's badge
    std::function<void()> simulation_row; // drawn below the step row when set
};

// One frame of the window's content: the page in a full-window panel, then the review window.
// Returns the height of the page's content in points (for the one-time height fit).
float draw_frame(AppState& state, const PageOptions& options);

}  // namespace kelmora::ui
