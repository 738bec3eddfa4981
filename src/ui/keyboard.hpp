#pragma once
#include "app/app_state.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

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

// Called after every control is drawn: when the focus was on something Tab never meets (a
// control disabled since, or the page itself after Escape), Tab goes to the first control
// instead of nowhere.
void tab_from_a_lost_focus();

// The arrow keys pressed in this frame are the focused control's own: the focus stays on it.
void claim_arrow_keys();

// Whether the last item has the focus and the keyboard is in use (the focus ring shows).
bool last_item_has_keyboard_focus();

// A scroll area that holds no controls (the log), drawn last, as one Tab stop: while it has the
// focus, the arrow keys scroll it. The toolkit's own stop for such an area exists only once the
// area has been on the display, so a page scrolled past it could never reach it.
void scroll_area_stop(std::string_view id, ImGuiWindow* area);

// A hover text over a part of the page that is no control (a status, a path, a table cell): the
// mouse shows it, and so does the keyboard, the part being a Tab stop of its own that shows its
// hover text while it has the focus. Takes no room in the layout.
void hover_text_stop(std::string_view id, ImVec2 min, ImVec2 max, const std::string& hover);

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
