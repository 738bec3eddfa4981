#include "app/interrupted.hpp"

#include "backup/interrupted_switch_file.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

constexpr std::string_view kAlreadyComplete = "The interrupted switch is already complete.";
constexpr std::string_view kReviewTheRest = "Review the rest of the interrupted switch below.";
constexpr std::string_view kNotMatching =
    "The adapter's storage does not match the interrupted switch, so it is not finished automatically.";

// The file of the adapter the image belongs to: named, like its backup, by its factory MAC.
std::optional<std::filesystem::path> record_path(const AppState& state, std::span<const uint8_t> image) {
    auto mac = factory_mac_of(image);
    if (!mac) return std::nullopt;
    return interrupted_switch_path(state.backup_folder, mac->canonical());
}

// The adapter the switch was written to. A switch that changed the stored MAC of an adapter
// whose serial follows the MAC brings it back under a new serial and so a new GUID; its factory
// MAC, which no switch-back touches, still names it.
bool is_switched_adapter(const LoadedAdapter& loaded, const InterruptedSwitch& interrupted) {
    if (loaded.entry.guid == interrupted.interface_guid) return true;
    auto recorded = factory_mac_of(interrupted.plan.after_image);
    auto read = factory_mac(loaded.stream.records);
    return recorded && read && *recorded == *read;
}

}  // namespace

Status record_interrupted_switch(AppState& state, InterruptedSwitch record) {
    auto path = record_path(state, record.plan.after_image);
    state.interrupted = std::move(record);
    if (!path) return fail("The interrupted switch's adapter has no factory MAC.");
    auto saved = save_interrupted_switch(*path, *state.interrupted);
    if (!saved) add_log(state, fmt::format("The interrupted switch could not be kept on disk: {}", saved.error()));
    return saved;
}

void forget_interrupted_switch(AppState& state) {
    if (!state.interrupted) return;
    auto path = record_path(state, state.interrupted->plan.after_image);
    state.interrupted.reset();
    if (!path) return;
    if (auto removed = remove_interrupted_switch(*path); !removed)
        add_log(state, fmt::format("The interrupted switch could not be removed from disk: {}", removed.error()));
}

void recall_interrupted_switch(AppState& state) {
    if (state.interrupted || !state.loaded) return;
    auto path = record_path(state, state.loaded->image);
    if (!path) return;
    auto recalled = load_interrupted_switch(*path);
    if (!recalled) {
        add_log(state, fmt::format("Interrupted switch not recalled: {}", recalled.error()));
        return;
    }
    if (!*recalled) return;
    add_log(state, fmt::format("Interrupted switch recalled from {}.", path_text(*path)));
    state.interrupted = std::move(**recalled);
}

void resume_interrupted_switch(AppState& state) {
    if (!state.interrupted || !state.loaded) return;
    const LoadedAdapter& loaded = *state.loaded;
    const ChangePlan& plan = state.interrupted->plan;
    if (loaded.image == plan.after_image) {
        forget_interrupted_switch(state);
        state.notice = std::string(kAlreadyComplete);
        return;
    }
    if (!is_switched_adapter(loaded, *state.interrupted) || !plan_consistent(plan, loaded.image)) {
        state.error = std::string(kNotMatching);
        return;
    }
    auto rest = plan_finish_switch(loaded.image, switch_ranges(plan), loaded.running_mac);
    if (!rest) {
        state.error = fmt::format("Cannot finish the interrupted switch: {}", rest.error());
        return;
    }
    state.notice = std::string(kReviewTheRest);
    state.review = make_review(state, {std::move(*rest)}, std::nullopt);
    state.confirm_ticked = false;
}

}  // namespace kelmora
