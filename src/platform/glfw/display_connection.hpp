#pragma once
#include <functional>

namespace kelmora {

// Xlib's own answer to a lost display connection (the X server ended, the SSH tunnel closed) is
// to end the process at once. Watched, the thread that called this runs `forced_end` first and
// then ends the process; any other thread that finds the connection gone waits for that.
void watch_display_connection(std::function<void()> forced_end);

// True from the moment the loss is seen: nothing may talk to the display any more.
bool display_connection_lost();

}  // namespace kelmora
