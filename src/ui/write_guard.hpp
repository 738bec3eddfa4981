#pragma once
#include "app/app_state.hpp"
#include "platform/os/window_system.hpp"

namespace kelmora::ui {

// For the life of the window, every end of the process that the program can see coming waits
// for a running write's result and records it first: the window system's forced end (a lost
// display, the session ending anyway), and std::terminate or abort() (a failed assertion) on the
// window's thread. Only one at a time.
struct WriteGuard {
    explicit WriteGuard(AppState& state);
    ~WriteGuard();
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
};

// After each frame's update: while a write runs the session's end is held off with the reason
// and the stop signals are only noted; otherwise both end the program as usual.
void hold_while_writing(Window& window, const AppState& state);

// A stop signal or the close box: the user, or the system for the user, asked to close.
bool take_close_or_stop_request(Window& window);

}  // namespace kelmora::ui
