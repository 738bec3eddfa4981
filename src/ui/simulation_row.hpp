#pragma once
#include "app/practice.hpp"

namespace kelmora::ui {

// The practice mode's row: unplug and plug back in the adapter, add another one, and make
// the next write of a chosen dword fail.
void draw_simulation_row(Practice& practice, AppState& state);

}  // namespace kelmora::ui
