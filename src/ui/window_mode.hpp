#pragma once
#include "app/app_state.hpp"
#include "ui/page.hpp"

#include <ostream>

namespace kelmora::ui {

// Opens the window "Kelmora" and runs the frame loop until the user closes it: exit code 0.
// When no window can be opened, one line on `err` says why and what to use instead: exit 1.
int run_window(AppState& state, const PageOptions& options, std::ostream& err);

}  // namespace kelmora::ui
