#include "app/review_actions.hpp"

#include "app/close_request.hpp"
#include "app/editor.hpp"
#include "planning/plan_document.hpp"
#include "app/write_gate.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

void show_review(AppState& state, std::vector<ChangePlan> steps, std::optional<std::string> description) {
    state.review = make_review(state, std::move(steps), std::move(description));
    state.confirm_ticked = false;
    state.outcome.reset();
    state.notice.reset();
}

WriteInput write_input(const AppState& state, std::vector<ChangePlan> steps) {
    const LoadedAdapter& loaded = *state.loaded;
    return WriteInput{loaded.entry.guid, std::move(steps), loaded.image, loaded.running_mac, *loaded_backup(state),
                      loaded.entry, loaded.system_identity};
}

}  // namespace

void open_review(AppState& state) {
    if (!writing_allowed(state)) return;
    auto proposal = plan_editor_change(state);
    if (!proposal || !has_content(*proposal)) return;
    show_review(state, std::move(proposal->steps), std::move(proposal->description));
}

void cancel_review(AppState& state) {
    state.review.reset();
    state.confirm_ticked = false;
}

void write_now(AppState& state) {
    if (!state.review || !state.confirm_ticked) return;
    std::vector<ChangePlan> steps = std::move(state.review->steps);
    cancel_review(state);
    if (!writing_allowed(state) || steps.empty()) {
        state.error = std::string(kNotValidAnyMore);
        return;
    }
    state.plan_hash = plan_hash(steps);
    state.plan_being_written = steps.front();
    add_log(state, "Writing...");
    hold_off_sleep_for_write(state);
    state.job = spawn_write_job(state.platform, write_input(state, std::move(steps)), state.request_redraw);
    state.error.reset();
    state.notice.reset();
}

void restore_original(AppState& state) {
    if (!state.loaded) return;
    const LoadedBackup* backup = loaded_backup(state);
    auto restore = plan_restore_original(state.loaded->image,
                                         backup ? std::optional(backup->first_image) : std::nullopt);
    if (!restore) {
        state.error = restore.error();
        return;
    }
    if (!restore->proposal) {
        state.notice = restore->notice;
        return;
    }
    show_review(state, std::move(restore->proposal->steps), std::move(restore->proposal->description));
}

}  // namespace kelmora
