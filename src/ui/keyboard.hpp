#pragma once
#include "app/app_state.hpp"

namespace kelmora::ui {

// The whole page by keyboard: Tab and Shift+Tab move through every control in the order the page
// is read, the arrow keys move between neighbours, Space activates the control with the focus
// ring. Enter only starts typing in a box; it never presses a button, so no key press alone
// writes: "Write now" needs the tick and its own activation.
void enable_keyboard_navigation();

// Every control drawn between these two (inside one window) is a Tab stop, not only the text boxes.
void begin_tab_stops();
void end_tab_stops();

// Called after the frame has started, before any control is drawn: Tab goes on from the control
// with the focus (this toolkit would start over at the first control unless a text box is being
// edited), and the focus ring shows where Tab went (the toolkit hides it after a Tab).
void tab_from_the_focus();

// A ring around the last item when it has the keyboard focus, for items whose own outline would
// hide the toolkit's thin one (the serial rows).
void focus_ring_around_last_item(float rounding);

// The shortcuts that cannot hurt: F5 or Ctrl+R reads the adapter again when the page offers it.
void read_again_shortcut(AppState& state);

// Ctrl+Q: the same request as the window's close box.
bool quit_shortcut_pressed();

// Escape: pressed in this frame (the review cancels on it).
bool escape_pressed();

}  // namespace kelmora::ui
