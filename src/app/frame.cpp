#include "app/frame.hpp"

#include "app/backup_listing.hpp"
#include "app/close_request.hpp"
#include "app/job_capture.hpp"
#include "app/job_results.hpp"
#include "app/replug.hpp"
#include "backup/backup_migrate.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

bool is_listed(const AppState& state, const std::string& guid) {
    return std::ranges::any_of(state.adapters, [&](const AdapterEntry& entry) { return entry.guid == guid; });
}

void forget_unplugged_adapter(AppState& state) {
    if (!state.loaded || state.interrupted || is_listed(state, state.loaded->entry.guid)) return;
    add_log(state, "The adapter was unplugged.");
    state.loaded.reset();
    state.review.reset();
    state.confirm_ticked = false;
}

bool same_plug_in(const AdapterEntry& a, const AdapterEntry& b) {
    return a.guid == b.guid && a.device_number == b.device_number;
}

// A failed read is forgotten once its adapter is gone (it was unplugged, or on USB it came back
// under a new device number), unless the failure may have changed the adapter.
void note_plug_ins(AppState& state) {
    std::map<std::pair<std::string, unsigned>, MonotonicTime> listed;
    for (const auto& entry : state.adapters) {
        auto key = std::pair{entry.guid, entry.device_number};
        auto seen = state.first_listed.find(key);
        listed[key] = seen == state.first_listed.end() ? state.last_poll : seen->second;
    }
    state.first_listed = std::move(listed);
    if (!state.failed_read || state.failed_read->never_retry) return;
    bool still_there = std::ranges::any_of(state.adapters, [&](const AdapterEntry& entry) {
        return same_plug_in(entry, state.failed_read->entry);
    });
    if (!still_there) state.failed_read.reset();
}

// The adapter the page is about: the loaded one, else the only one listed.
void note_adapter_access(AppState& state) {
    state.adapter_access.reset();
    if (!state.platform.adapter_access) return;
    if (state.loaded) state.adapter_access = state.platform.adapter_access(state.loaded->entry.guid);
    else if (state.adapters.size() == 1) state.adapter_access = state.platform.adapter_access(state.adapters.front().guid);
}

bool settled(const AppState& state, const AdapterEntry& entry) {
    auto seen = state.first_listed.find(std::pair{entry.guid, entry.device_number});
    return seen != state.first_listed.end() && state.clock() - seen->second >= state.platform.settle_time;
}

void poll_when_due(AppState& state) {
    if (state.clock() - state.last_poll < kPollPeriod) return;
    poll_adapters(state, false);
    if (!state.replug) {
        forget_unplugged_adapter(state);
        auto_read(state);
    } else if (state.loaded) {
        replug_check(state);
    }
}

// Frames drawn for input in between must not push the poll back: the wait ends when it is due.
std::chrono::milliseconds time_to_next_poll(const AppState& state) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(kPollPeriod - (state.clock() - state.last_poll));
    return std::clamp(left, std::chrono::milliseconds{0}, kPollPeriod);
}

}  // namespace

std::optional<JobEnd> receive_job_message(AppState& state) {
    if (!state.job) return std::nullopt;
    auto message = try_receive(*state.job->channel);
    if (!message) return std::nullopt;
    auto capture = take_capture(*state.job->channel);
    JobSlot job = std::move(*state.job);
    JobKind kind = job.kind;
    state.job.reset();
    JobEnd end = job_end(kind, *message);
    auto mac = capture ? capture_factory_mac(state, kind, *message) : std::nullopt;
    handle_job_message(state, kind, std::move(*message), job.entry);
    if (kind == JobKind::write) let_sleep_after_write(state);
    // After the message, so that the log names the capture after what the job did.
    if (capture) keep_job_capture(state, kind, *capture, mac);
    return end;
}

std::chrono::milliseconds frame_update(AppState& state) {
    if (state.job) receive_job_message(state);
    if (!state.job && !state.preview) poll_when_due(state);
    // A job started in this frame needs the short period too, so its progress bar moves.
    if (state.job) return kJobRedrawPeriod;
    return time_to_next_poll(state);
}

void on_window_created(AppState& state) {
    if (state.preview) return;
    for (const auto& result : migrate_old_backups(state.backup_folder)) add_log(state, migration_log_line(result));
    // After the conversion, which adds backup files.
    start_backup_listing(state);
    poll_adapters(state, true);
    auto_read(state);
}

bool poll_adapters(AppState& state, bool force_log) {
    auto listed = state.platform.list_adapters();
    state.last_poll = state.clock();
    if (!listed) {
        add_log(state, fmt::format("Could not list network adapters: {}", listed.error()));
        return false;
    }
    if (force_log || listed->size() != state.adapters.size()) add_log(state, adapter_count_line(listed->size()));
    state.adapters = std::move(*listed);
    note_plug_ins(state);
    note_adapter_access(state);
    return true;
}

std::string adapter_count_line(size_t adapters) { return fmt::format("{} adapter(s) plugged in.", adapters); }

void auto_read(AppState& state) {
    if (state.loaded || state.job || state.adapters.size() != 1 || state.failed_read) return;
    if (!settled(state, state.adapters.front())) return;
    start_job(state, state.adapters.front(), JobKind::read);
}

void pick_adapter(AppState& state, const AdapterEntry& entry) {
    if (state.job) return;
    state.loaded.reset();
    state.review.reset();
    state.confirm_ticked = false;
    state.outcome.reset();
    start_job(state, entry, JobKind::read);
}

std::optional<AdapterEntry> read_again_target(const AppState& state) {
    if (!state.loaded && state.failed_read && state.adapters.size() == 1) return state.adapters.front();
    if (!state.loaded) return std::nullopt;
    auto found = std::ranges::find(state.adapters, state.loaded->entry.guid, &AdapterEntry::guid);
    if (found != state.adapters.end()) return *found;
    // A stopped switch-back that changed the serial brings the adapter back under a new GUID;
    // the one adapter listed is then the one to read, and the switch stays recorded for it.
    if (state.interrupted && state.adapters.size() == 1) return state.adapters.front();
    return std::nullopt;
}

void read_again(AppState& state) {
    auto target = read_again_target(state);
    if (!target || state.job) return;
    state.review.reset();
    state.confirm_ticked = false;
    start_job(state, *target, JobKind::read);
}

}  // namespace kelmora
