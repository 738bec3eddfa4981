#include "app/close_request.hpp"

#include "app/frame.hpp"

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

std::optional<std::string_view> shutdown_block_reason(const AppState& state) {
    if (!write_running(state)) return std::nullopt;
    return kShutdownBlockReason;
}

}  // namespace kelmora
