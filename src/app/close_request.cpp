#include "app/close_request.hpp"

#include "app/frame.hpp"

#include <fmt/format.h>

namespace kelmora {

bool write_running(const AppState& state) { return state.job && state.job->kind == JobKind::write; }

bool close_requested(AppState& state) {
    if (!write_running(state)) return true;
    if (!state.close_after_write) add_log(state, std::string(kCloseAfterWrite));
    state.close_after_write = true;
    return false;
}

bool close_due(const AppState& state) { return state.close_after_write && !write_running(state); }

void finish_running_write(AppState& state) {
    if (!write_running(state)) return;
    wait_until_sent(*state.job->channel);
    receive_job_message(state);
}

void hold_off_sleep_for_write(AppState& state) {
    if (!state.platform.hold_off_sleep) return;
    auto hold = state.platform.hold_off_sleep(kShutdownBlockReason);
    if (!hold) return add_log(state, fmt::format(fmt::runtime(kSleepNotHeldOff), hold.error()));
    state.sleep_hold = std::move(*hold);
}

void let_sleep_after_write(AppState& state) { state.sleep_hold.reset(); }

std::optional<std::string_view> shutdown_block_reason(const AppState& state) {
    if (!write_running(state)) return std::nullopt;
    return kShutdownBlockReason;
}

}  // namespace kelmora
