#include "app/app_state.hpp"

#include "platform/os/executable_path.hpp"

namespace kelmora {

namespace {

struct JobKindInfo {
    int step;
    std::string_view busy_text;
};

JobKindInfo job_kind_info(JobKind kind) {
    switch (kind) {
        case JobKind::read: return {1, "Reading the adapter and saving a backup..."};
        case JobKind::write: return {4, "Checking, writing and verifying. Do not unplug the adapter."};
        case JobKind::confirm: return {5, "Reading the adapter again to confirm the change..."};
    }
    return {1, ""};
}

}  // namespace

AppState new_app_state(Platform platform, Clock clock, std::filesystem::path backup_folder,
                       RedrawRequest request_redraw) {
    AppState state;
    state.administrator = platform.administrator;
    state.platform = std::move(platform);
    state.clock = std::move(clock);
    state.backup_folder = std::move(backup_folder);
    state.request_redraw = std::move(request_redraw);
    state.last_poll = state.clock();
    return state;
}

std::filesystem::path backup_folder_for(const std::optional<std::filesystem::path>& executable,
                                        const std::optional<std::filesystem::path>& user_data) {
    // A program the package manager installed lives in a system folder no user may write to, and
    // is shared by every user: its backups go to the user's own data folder instead.
    bool installed = executable && executable->has_parent_path() &&
                     executable->parent_path().string().starts_with(kSystemProgramsFolder);
    if (installed && user_data) return *user_data / kInstalledBackupFolder;
    return backup_dir(executable);
}

std::filesystem::path default_backup_folder() {
    auto exe = executable_path();
    return backup_folder_for(exe ? std::optional(*exe) : std::nullopt, user_data_folder());
}

void set_reread_prompt(AppState& state, std::string text) {
    if (state.loaded) state.loaded->reread_prompt = std::move(text);
    state.review.reset();
    state.confirm_ticked = false;
}

const LoadedBackup* loaded_backup(const AppState& state) {
    if (!state.loaded || !state.loaded->backup) return nullptr;
    return &*state.loaded->backup;
}

int job_step(JobKind kind) { return job_kind_info(kind).step; }

std::string_view busy_text(JobKind kind) { return job_kind_info(kind).busy_text; }

int step_number(const AppState& state) {
    if (state.job) return job_step(state.job->kind);
    if (state.replug) return 5;
    if (state.outcome && state.outcome->ok) return 6;
    if (state.review) return 3;
    // A refused backup is no saved one: the first step stays the one to do.
    if (state.loaded) return loaded_backup(state) ? 2 : 1;
    return 1;
}

void add_log(AppState& state, std::string line) { state.log.push_back(std::move(line)); }

}  // namespace kelmora
