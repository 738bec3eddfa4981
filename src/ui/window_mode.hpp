#pragma once
#include "app/app_state.hpp"
#include "ui/page.hpp"
#include "ui/preview_window.hpp"

#include <ostream>

namespace kelmora::ui {

// Opens the window "Kelmora" and runs the frame loop until the user closes it: exit code 0.
// When no window can be opened, one line on `err` says why and what to use instead: exit 1.
// With a preview the window has the preview's size, runs frames without waiting and ends when
// the preview says so, with its exit code; its failures are "PREVIEW FAILED" lines.
int run_window(AppState& state, const PageOptions& options, std::ostream& err, PreviewHook* preview = nullptr);

}  // namespace kelmora::ui
