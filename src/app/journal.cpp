#include "app/journal.hpp"

#include "app/interrupted.hpp"
#include "backup/write_journal.hpp"
#include "device/efuse_program.hpp"
#include "planning/plan_cost.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

constexpr std::string_view kJournalKeptAfterWrite =
    "The write journal {} is kept, so the next read of the adapter records what this write did.";
constexpr std::string_view kJournalCutNotInBackup =
    "The write journal {} is kept: the image the write was cut at could not be recorded in the backup, and the "
    "journal is the one record of it.";
constexpr std::string_view kJournalSwitchNotKept =
    "The cut switch-back could not be kept on disk, so the write journal {} is kept and no change can be written.";

std::string programmed_list(std::span<const uint16_t> indexes) {
    return indexes.empty() ? std::string("none") : index_list(indexes);
}

void remove_journal_file(AppState& state, const std::filesystem::path& path) {
    if (auto removed = remove_journal(path); !removed)
        add_log(state, fmt::format(fmt::runtime(kJournalRemoveFailed), removed.error()));
}

// The journal stays, and with it the refusal to write, until a later read can account for it.
JournalReconciled kept(AppState& state, std::string problem) {
    add_log(state, problem);
    state.error = problem;
    return JournalReconciled{std::nullopt, std::move(problem), std::nullopt};
}

// The events of the completed steps the backup still lacks, appended as the write would have;
// how many that was.
Result<size_t> record_complete_steps(const AppState& state, const WriteJournal& journal, size_t complete,
                                     const EfuseDump& image) {
    auto backup = load_backup(backup_path(state.backup_folder, journal.adapter.factory_mac));
    if (!backup) return fail(backup.error());
    auto missing = steps_to_record(journal, complete, backup->latest_image, image);
    if (!missing) return fail(missing.error());
    std::vector<StepRecord> steps;
    for (size_t i = missing->first; i < missing->first + missing->count; ++i) {
        StepRecord& step = steps.emplace_back();
        step.plan = journal.steps[i];
        step.readback = journal.steps[i].after_image;
    }
    if (steps.empty()) return 0;
    BackupUpdate update = record_steps(*backup, steps, journal.plan_sha256);
    if (!update.backup) return fail(update.backup.error());
    return steps.size();
}

JournalReconciled steps_complete(AppState& state, const WriteJournal& journal, size_t step,
                                 const std::filesystem::path& path, const EfuseDump& image) {
    auto recorded = record_complete_steps(state, journal, step, image);
    if (!recorded)
        return kept(state, fmt::format(fmt::runtime(kJournalNotRecorded), path_text(path), recorded.error()));
    if (*recorded == 0) {
        // The write's result was recorded, and only the journal's removal did not happen.
        add_log(state, fmt::format(fmt::runtime(kJournalAlreadyRecorded), path_text(path)));
    } else {
        std::string text = fmt::format(fmt::runtime(kJournalStepsRecorded), step, journal.steps.size());
        add_log(state, text);
        state.notice = text;
    }
    remove_journal_file(state, path);
    return {};
}

// The steps before the cut one are recorded now and the image by the read itself; the journal
// stays until the user has seen the notice, so a closed window or another read loses nothing.
JournalReconciled cut_inside(AppState& state, const WriteJournal& journal, const JournalFinding& finding,
                             const std::filesystem::path& path, const EfuseDump& image) {
    const ChangePlan& plan = journal.steps[finding.step - 1];
    auto recorded = record_complete_steps(state, journal, finding.step - 1, image);
    std::string notice = fmt::format(fmt::runtime(kJournalCutInside), finding.step, journal.steps.size(),
                                     index_list(finding.step_dwords), programmed_list(finding.programmed));
    if (finding.step > 1 && recorded)
        notice += fmt::format(fmt::runtime(kJournalEarlierStepsRecorded), finding.step - 1);
    notice += is_switch_back(plan) ? kJournalCutSwitchBack : kJournalCutAppend;
    add_log(state, notice);
    JournalReconciled result{CutWrite{notice, path}, std::nullopt, std::nullopt};
    if (is_switch_back(plan)) result.interrupted = InterruptedSwitch{journal.adapter.interface_guid, plan};
    if (!recorded)
        result.problem = kept(state, fmt::format(fmt::runtime(kJournalNotRecorded), path_text(path), recorded.error()))
                             .problem;
    return result;
}

// The adapter the journal was written for, as it was listed then: the same interface GUID (on
// Linux, the same port). Not the instance id: twins with the same USB serial share it.
bool is_journaled_adapter(const JournalAdapter& journaled, const AdapterEntry& entry) {
    return journaled.interface_guid == entry.guid;
}

}  // namespace

JournalReconciled reconcile_write_journal(AppState& state, const AdapterEntry& entry, const EfuseDump& image) {
    auto mac = factory_mac_of(image);
    if (!mac) return {};
    auto path = journal_path(state.backup_folder, mac->canonical());
    auto loaded = load_journal(path);
    if (!loaded) return kept(state, loaded.error());
    if (!*loaded) return {};
    const WriteJournal& journal = **loaded;
    JournalFinding finding = reconcile_journal(journal, image);
    switch (finding.verdict) {
        case JournalVerdict::NothingWritten:
            if (!is_journaled_adapter(journal.adapter, entry))
                return kept(state, fmt::format(fmt::runtime(kJournalOfAnotherAdapter), path_text(path),
                                               journal.adapter.interface_guid));
            add_log(state, fmt::format(fmt::runtime(kJournalNothingWritten), path_text(path)));
            remove_journal_file(state, path);
            return {};
        case JournalVerdict::StepsComplete: return steps_complete(state, journal, finding.step, path, image);
        case JournalVerdict::CutInsideStep: return cut_inside(state, journal, finding, path, image);
        case JournalVerdict::Unrecognised: break;
    }
    return kept(state, fmt::format(fmt::runtime(kJournalUnrecognised), path_text(path)));
}

void apply_reconciled_journal(AppState& state, JournalReconciled reconciled) {
    if (!state.loaded) return;
    state.loaded->cut_write = std::move(reconciled.cut_write);
    state.loaded->journal_problem = std::move(reconciled.problem);
    if (!reconciled.interrupted) return;
    if (!record_interrupted_switch(state, std::move(*reconciled.interrupted)) && !state.loaded->journal_problem)
        state.loaded->journal_problem =
            kept(state, fmt::format(fmt::runtime(kJournalSwitchNotKept), path_text(state.loaded->cut_write->journal)))
                .problem;
}

void remove_write_journal(AppState& state, const EfuseDump& start_image, bool recorded) {
    auto mac = factory_mac_of(start_image);
    if (!mac) return;
    auto path = journal_path(state.backup_folder, mac->canonical());
    auto loaded = load_journal(path);
    // A journal that does not parse, or of another write, is not this write's to remove.
    if (!loaded || !*loaded || (*loaded)->plan_sha256 != state.plan_hash || (*loaded)->start_image != start_image)
        return;
    if (!recorded) {
        add_log(state, fmt::format(fmt::runtime(kJournalKeptAfterWrite), path_text(path)));
        return;
    }
    remove_journal_file(state, path);
}

void acknowledge_cut_write(AppState& state) {
    if (!state.loaded || !state.loaded->cut_write) return;
    std::filesystem::path journal = std::move(state.loaded->cut_write->journal);
    state.loaded->cut_write.reset();
    if (state.loaded->journal_problem) return;
    const LoadedBackup* backup = loaded_backup(state);
    if (!backup || backup->latest_image != state.loaded->image) {
        add_log(state, fmt::format(fmt::runtime(kJournalCutNotInBackup), path_text(journal)));
        return;
    }
    remove_journal_file(state, journal);
}

}  // namespace kelmora
