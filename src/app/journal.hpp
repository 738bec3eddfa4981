#pragma once
#include "app/app_state.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// The write journal as the application keeps it: removed once a write's result is recorded,
// and reconciled by every read of the adapter it belongs to.

constexpr std::string_view kJournalNothingWritten =
    "The write journal {} shows that the last write stopped before it wrote anything; it is removed.";
constexpr std::string_view kJournalStepsRecorded =
    "The last write was cut off after step {} of {}; its journal shows every step up to there complete, and they "
    "are now recorded in the backup.";
constexpr std::string_view kJournalAlreadyRecorded =
    "The write journal {} is accounted for: the backup already holds its steps. It is removed.";
constexpr std::string_view kJournalCutInside =
    "The last write was cut off inside step {} of {}: of its dwords {} (in the order they are written), {} were "
    "already written.";
constexpr std::string_view kJournalEarlierStepsRecorded =
    " Steps 1 to {} before it were complete and are recorded in the backup.";
constexpr std::string_view kJournalCutAppend =
    " The records of that step stay invisible behind the old end of the record stream, as the highest dword is "
    "written first, so the adapter reads as before the step.";
constexpr std::string_view kJournalCutSwitchBack =
    " That step was a switch-back: the rest of it can be finished like any interrupted switch.";
constexpr std::string_view kJournalUnrecognised =
    "The adapter's storage matches no moment of the write recorded in the write journal {}, so it is kept and no "
    "change can be written.";
constexpr std::string_view kJournalNotRecorded =
    "The steps in the write journal {} could not be recorded in the backup: {} The journal is kept and no change can "
    "be written.";
constexpr std::string_view kJournalOfAnotherAdapter =
    "The write journal {} belongs to the adapter at {}, which has the same factory MAC; its storage may be half "
    "written, so the journal is kept until that adapter is read, and no change can be written to this one "
    "meanwhile.";
constexpr std::string_view kJournalRemoveFailed = "The write journal could not be removed: {}";
constexpr std::string_view kCutWriteSeen = "I have read this";

// What a read's reconciliation found, to be applied to the adapter loaded from that read.
struct JournalReconciled {
    std::optional<CutWrite> cut_write;
    std::optional<std::string> problem;      // the journal is kept and writing disabled
    std::optional<InterruptedSwitch> interrupted;  // a switch-back cut inside, to be finished
};

// Before anything else of a read of an adapter with a journal: tells from the image how far
// the journaled write came, records in the backup the events of the steps that completed (with
// their plan hash, as the write would have), logs it, and removes the journal when nothing is
// left to tell. A journal that does not parse is reported and kept. An image that shows no
// trace of the write (the start image, which a twin with the same factory MAC also holds)
// removes the journal only when read from the journaled adapter itself.
JournalReconciled reconcile_write_journal(AppState& state, const AdapterEntry& entry, const EfuseDump& image);

// After the read's image was loaded: the cut notice, the kept journal and a cut switch-back
// become the loaded adapter's.
void apply_reconciled_journal(AppState& state, JournalReconciled reconciled);

// After a write job's result was handled: its journal goes, but only once what it holds is
// somewhere else (the steps' events in the backup, a stopped switch-back in its own file).
// Only the journal of this very write is removed.
void remove_write_journal(AppState& state, const EfuseDump& start_image, bool recorded);

// The user has seen the notice of a write cut inside a step: the notice no longer keeps writing
// disabled, and the journal goes once the image it was cut at is the backup's latest (a cut
// switch-back is then in its own file too). Otherwise it is kept as the one record of the cut.
void acknowledge_cut_write(AppState& state);

}  // namespace kelmora
