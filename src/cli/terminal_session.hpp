#pragma once
#include "app/app_state.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

namespace kelmora {

// The window's application state driven from a terminal: the text modes start the same jobs,
// handle their messages with the same functions, wait for a replug by the same rule, and print
// what the window would show. Results go to `out`; the activity log and the progress line to
// `err`. Nothing reads standard input.
struct TerminalSession {
    AppState state;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    bool progress_line = false;  // `err` is a terminal: the running job's progress redraws one line
    // How often a wait looks at the job, the adapters and the stop request.
    std::chrono::milliseconds tick{100};
    std::chrono::steady_clock::duration replug_timeout = std::chrono::minutes(10);
    std::function<bool()> stop_requested = [] { return false; };
    // Each tick of the replug wait, with the time waited: practice mode's simulated hand
    // unplugs the adapter and plugs it back in; nothing on a real machine.
    std::function<void(AppState&, std::chrono::steady_clock::duration)> during_replug_wait;
    size_t log_lines_shown = 0;
};

// Prints the log lines added since the last call.
void show_new_log_lines(TerminalSession& session);

// Waits for the running job's message, redrawing the progress line meanwhile, and handles it
// as the window does. None when no job runs.
std::optional<JobEnd> finish_job(TerminalSession& session);

enum class ReplugEnd { confirmed, timed_out, stopped };

// Waits for the written adapter to come back and be confirmed, polling as the window does; the
// outcome is then in the state. Ends early, with the change unconfirmed, after the timeout or
// at a stop request.
ReplugEnd wait_for_replug(TerminalSession& session);

}  // namespace kelmora
