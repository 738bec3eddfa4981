#include "app/job_results.hpp"

#include "app/editor.hpp"
#include "app/history_tables.hpp"
#include "app/identity_check.hpp"
#include "app/interrupted.hpp"
#include "app/journal.hpp"
#include "app/replug.hpp"
#include "app/review_actions.hpp"
#include "device/efuse_program.hpp"
#include "image/sha256.hpp"
#include "planning/plan_cost.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr std::string_view kReadFailedPrompt = "The last read failed. Read the adapter again before another change.";
constexpr std::string_view kWriteFailedPrompt =
    "The last write did not finish. Read the adapter again before another change.";
constexpr std::string_view kPartialWritePrompt =
    "Not all steps were written. Read the adapter again before another change.";
constexpr std::string_view kUnusableReadPrompt =
    "The last read could not be used. Read the adapter again before another change.";
constexpr std::string_view kWrongAdapterPrompt =
    "A different or changed adapter came back. Read the right adapter again.";
constexpr std::string_view kWrongAdapterOutcome =
    "The adapter that came back is not the one that was just changed, or its storage differs. Nothing was loaded.";

void stop_with(AppState& state, const std::string& message) {
    add_log(state, fmt::format("Stopped: {}", message));
    state.error = message;
}

// A switch-back that stopped after it may have zeroed some bytes can be finished after a read.
// Fails when it had to be kept and could not be.
Status remember_interrupted_switch(AppState& state, const DeviceError& error, const ChangePlan& plan) {
    if (error.kind != DeviceErrorKind::NeverRetry || !state.loaded || !is_switch_back(plan)) return {};
    return record_interrupted_switch(state, InterruptedSwitch{state.loaded->entry.guid, plan});
}

void handle_failed(AppState& state, JobKind kind, const AdapterEntry& entry, const DeviceError& error) {
    std::optional<ChangePlan> plan = std::move(state.plan_being_written);
    state.plan_being_written.reset();
    state.review.reset();
    state.confirm_ticked = false;
    switch (kind) {
        case JobKind::read:
            state.failed_read = FailedRead{entry, error.kind == DeviceErrorKind::NeverRetry};
            if (state.loaded) set_reread_prompt(state, std::string(kReadFailedPrompt));
            break;
        case JobKind::write: {
            // No step completed, so nothing is due in the backup; a stopped switch-back must be kept.
            bool kept = !plan || remember_interrupted_switch(state, error, *plan).has_value();
            if (state.loaded) remove_write_journal(state, state.loaded->image, kept);
            set_reread_prompt(state, std::string(kWriteFailedPrompt));
            break;
        }
        case JobKind::confirm:
            state.replug.reset();
            state.outcome = Outcome{fmt::format("Could not read the adapter after replugging: {}", error.message), false};
            // The loaded image is from before the write: no further change may be planned on it.
            if (state.loaded) set_reread_prompt(state, std::string(kReadFailedPrompt));
            break;
    }
    stop_with(state, error.message);
}

BackupUpdate record_written_steps(const AppState& state, const ExecutionResult& result) {
    const LoadedBackup* backup = loaded_backup(state);
    if (!backup) {
        std::string problem = state.loaded ? state.loaded->backup.error() : "No adapter is loaded.";
        return BackupUpdate{fail(problem), {fmt::format(
            "The change was written, but the backup file could not be updated: {}", problem)}};
    }
    return record_steps(*backup, result.completed, state.plan_hash.value_or(""));
}

void handle_write_done(AppState& state, const ExecutionResult& result) {
    state.plan_being_written.reset();
    state.review.reset();
    state.confirm_ticked = false;
    forget_interrupted_switch(state);  // this write's own stop error may record a new one below
    if (!state.loaded) return;
    LoadedAdapter before = *state.loaded;

    BackupUpdate update = record_written_steps(state, result);
    for (size_t i = 0; i < result.completed.size(); ++i)
        add_log(state, fmt::format("Step {} written and verified (dwords {}).", i + 1,
                                   index_list(result.completed[i].report.verified)));
    for (auto& line : update.log) add_log(state, std::move(line));
    bool recorded = update.backup.has_value();

    auto loaded = load_read_result(state, before.entry, result.completed.back().readback, before.running_mac,
                                   before.tcr_version, std::move(update.backup));
    if (!loaded) add_log(state, fmt::format("Stopped: {}", loaded.error()));

    if (result.failure) {
        bool kept = remember_interrupted_switch(state, result.failure->error, result.failure->plan).has_value();
        remove_write_journal(state, before.image, recorded && kept);
        set_reread_prompt(state, std::string(kPartialWritePrompt));
        stop_with(state, result.failure->error.message);
        return;
    }
    remove_write_journal(state, before.image, recorded);
    if (loaded && state.loaded->mac) start_replug_wait(state);
}

void handle_read_done(AppState& state, JobKind kind, ReadDone done) {
    if (kind == JobKind::confirm && !is_written_adapter(state, done.image)) {
        state.replug.reset();
        set_reread_prompt(state, std::string(kWrongAdapterPrompt));
        state.outcome = Outcome{std::string(kWrongAdapterOutcome), false};
        return;
    }
    add_log(state, fmt::format("Storage read and checked (SHA-256 {}).", sha256_hex(done.image)));
    JournalReconciled journal = reconcile_write_journal(state, done.entry, done.image);
    BackupUpdate update = record_read(state.backup_folder, done.image, done.entry.usb_revision, done.snapshot.tcr_version);
    for (auto& line : update.log) add_log(state, std::move(line));
    auto loaded = load_read_result(state, done.entry, std::move(done.image), MacAddress{done.snapshot.mac},
                                   done.snapshot.tcr_version, std::move(update.backup));
    if (!loaded) {
        stop_with(state, loaded.error());
        return;
    }
    if (done.system_identity && *done.system_identity) state.loaded->system_identity = **done.system_identity;
    apply_reconciled_journal(state, std::move(journal));
    if (kind == JobKind::confirm && state.replug) compare_with_expectation(state);
    if (kind == JobKind::read) {
        recall_interrupted_switch(state);
        resume_interrupted_switch(state);
    }
    check_read_identity(state, MacAddress{done.snapshot.mac}, done.system_identity);
}

std::optional<ValueHistory> history_of(const EfuseDump& image, ValueKind kind) {
    auto history = value_history(image, kind);
    if (!history) return std::nullopt;
    return std::move(*history);
}

}  // namespace

Status load_read_result(AppState& state, const AdapterEntry& entry, EfuseDump image, const MacAddress& running_mac,
                        uint16_t tcr_version, Result<LoadedBackup> backup) {
    auto stream = parse_stream(image);
    if (!stream) {
        if (state.loaded) set_reread_prompt(state, std::string(kUnusableReadPrompt));
        return fail(stream.error());
    }
    LoadedAdapter loaded;
    loaded.entry = entry;
    loaded.image = std::move(image);
    loaded.stream = std::move(*stream);
    loaded.identity = identity_of(loaded.stream.records);
    if (auto mac = MacAddress::parse_text(loaded.identity.mac)) loaded.mac = *mac;
    loaded.running_mac = running_mac;
    loaded.tcr_version = tcr_version;
    loaded.mac_history = history_of(loaded.image, ValueKind::Mac);
    loaded.serial_history = history_of(loaded.image, ValueKind::Serial);
    loaded.backup = std::move(backup);
    if (auto tables = history_tables(loaded.image, loaded.backup ? &*loaded.backup : nullptr)) {
        loaded.mac_rows = std::move(tables->mac);
        loaded.serial_rows = std::move(tables->serial);
    }
    state.loaded = std::move(loaded);
    reset_editor(state);
    return {};
}

void handle_job_message(AppState& state, JobKind kind, JobMessage message, const AdapterEntry& entry) {
    if (kind == JobKind::write) ++state.writes_ended;
    if (auto* failed = std::get_if<Failed>(&message)) return handle_failed(state, kind, entry, failed->error);
    if (auto* written = std::get_if<WriteDone>(&message)) return handle_write_done(state, written->result);
    handle_read_done(state, kind, std::move(std::get<ReadDone>(message)));
}

}  // namespace kelmora
