#include "ui/write_guard.hpp"

#include "app/close_request.hpp"
#include "platform/os/abort_hook.hpp"
#include "platform/os/stop_requests.hpp"

#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

namespace kelmora::ui {

namespace {

AppState* guarded = nullptr;
std::thread::id window_thread;
std::terminate_handler previous_handler = nullptr;

// The last resort: the state is only touched from the window's thread, so an end on any other
// thread cannot wait for the write.
void finish_write_on_window_thread() {
    if (AppState* state = std::exchange(guarded, nullptr); state && std::this_thread::get_id() == window_thread)
        finish_running_write(*state);
}

[[noreturn]] void finish_write_then_terminate() {
    finish_write_on_window_thread();
    if (previous_handler) previous_handler();
    std::abort();
}

}  // namespace

WriteGuard::WriteGuard(AppState& state) {
    guarded = &state;
    window_thread = std::this_thread::get_id();
    previous_handler = std::set_terminate(finish_write_then_terminate);
    run_before_abort(finish_write_on_window_thread);
    set_forced_end_hook([&state] { finish_running_write(state); });
    hold_stop_requests(false);
}

WriteGuard::~WriteGuard() {
    set_forced_end_hook(nullptr);
    run_before_abort(nullptr);
    std::set_terminate(previous_handler);
    guarded = nullptr;
}

void hold_while_writing(Window& window, const AppState& state) {
    block_shutdown(window, shutdown_block_reason(state));
    hold_stop_requests(write_running(state));
}

bool take_close_or_stop_request(Window& window) {
    // Both are read every time: the close box's flag is lowered by reading it.
    bool closed = take_close_request(window);
    return stop_requested() || closed;
}

}  // namespace kelmora::ui
