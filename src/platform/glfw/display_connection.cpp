#include "platform/glfw/display_connection.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace kelmora {

namespace {

constexpr int kDisplayLostExit = 1;  // Xlib's own

std::function<void()> forced_end_hook;
std::thread::id watching_thread;
std::atomic<bool> lost{false};

int on_display_lost(Display*) {
    // A job asking for a redraw after sending its message may be the first to find the
    // connection gone; it waits here while the watching thread records that message.
    if (std::this_thread::get_id() != watching_thread)
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    lost.store(true);
    std::fputs("The connection to the display was lost.\n", stderr);
    if (auto hook = std::exchange(forced_end_hook, nullptr)) hook();
    // Xlib ends the process when this returns anyway, and exit handlers might talk to the
    // display again.
    std::fflush(nullptr);
    std::_Exit(kDisplayLostExit);
}

}  // namespace

void watch_display_connection(std::function<void()> forced_end) {
    forced_end_hook = std::move(forced_end);
    watching_thread = std::this_thread::get_id();
    XSetIOErrorHandler(on_display_lost);
}

bool display_connection_lost() { return lost.load(); }

}  // namespace kelmora
