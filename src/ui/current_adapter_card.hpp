#pragma once
#include "app/app_state.hpp"
#include "ui/details_panels.hpp"

namespace kelmora::ui {

// The content of the "Current adapter" card below its title; `padding` is the space above its
// button row (8 + P, rounded). Returns the clicks of the button row; a duplicate line's action
// acts on the state at once.
BackupButtons draw_current_adapter_card(AppState& state, bool writing_allowed, float padding);

}  // namespace kelmora::ui
