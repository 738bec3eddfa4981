#pragma once
#include "app/app_state.hpp"

namespace kelmora::ui {

// The record area as a grid of cells, 64 bytes a row, with its legend; the bytes the open review
// appends or zeroes are outlined. A cell's details show under the mouse, and for the cell cursor
// the arrow keys move while the map has the keyboard focus. Compact: smaller cells and no
// legend, for the review window.
void draw_efuse_map(const AppState& state, bool compact);

}  // namespace kelmora::ui
