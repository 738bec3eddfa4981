#pragma once
#include "app/clock.hpp"
#include "app/jobs.hpp"
#include "app/review.hpp"
#include "backup/backed_up_adapters.hpp"
#include "backup/backup_store.hpp"
#include "history/history.hpp"
#include "image/identity.hpp"
#include "image/unique_value.hpp"
#include "history/interrupted_switch.hpp"
#include "planning/append_planner.hpp"
#include "platform/platform.hpp"
#include "platform/os/random_source.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// A write to this adapter that the process did not live to finish, found by a read in its
// journal to have been cut inside a step. Writing stays disabled until the user has seen the
// notice; acknowledging it removes the journal, which the next read would otherwise find again.
struct CutWrite {
    std::string notice;
    std::filesystem::path journal;
};

// The adapter that was read last and everything derived from its image.
struct LoadedAdapter {
    AdapterEntry entry;                  // as listed when the read started
    EfuseDump image;
    RecordStream stream;
    Identity identity;
    std::optional<MacAddress> mac;       // the effective MAC when all six bytes are established
    MacAddress running_mac;              // what the chip reported at 0xD000 when it was read
    // What the system said of the adapter when it was read (USB serial, permanent MAC), where
    // the platform reports it; a write checks that it still says the same.
    std::optional<SystemIdentity> system_identity;
    uint16_t tcr_version = 0;
    std::optional<ValueHistory> mac_history;
    std::optional<ValueHistory> serial_history;
    // The History card's rows, newest first; empty when the image cannot be planned on.
    std::vector<HistoryRow> mac_rows;
    std::vector<HistoryRow> serial_rows;
    Result<LoadedBackup> backup;         // the valid backup, or the problem that disables writing
    std::vector<std::string> other_guids;  // the other adapters plugged in when a write finished
    // While set no change can be written; it goes with the adapter it belongs to.
    std::optional<std::string> reread_prompt;
    // The line naming what disagrees when this read's identity does not match what the adapter
    // and the system report by other means; while set no change can be written.
    std::optional<std::string> identity_disagreement;
    std::optional<CutWrite> cut_write;
    // Why a write journal of this adapter is kept (it does not parse, matches no moment of its
    // write, or its steps could not be recorded); while set no change can be written.
    std::optional<std::string> journal_problem;
    // The backup file's stamp when it was last found to hold the loaded backup. Loading and
    // validating the whole file took most of a frame, and the page asks every frame; the
    // write job still loads and compares the file itself before anything is written.
    mutable std::optional<FileStamp> backup_unchanged_at;
};

// A read that failed, with the adapter as it was plugged in then. It is not read again by
// itself until it is plugged in again, and after a failure that may have changed the adapter
// not by itself at all: every read sends commands, and a repeated one would take what the
// failure left behind for the adapter's own values.
struct FailedRead {
    AdapterEntry entry;
    bool never_retry = false;
};

// Waiting for the written adapter to be unplugged and plugged back in.
struct ReplugWait {
    std::string changed_guid;
    std::string expected_mac;                    // 12 hex digits
    std::optional<std::string> expected_serial;  // none when no plain serial is predicted
    bool unplugged_seen = false;
};

struct Outcome {
    std::string text;
    bool ok = false;
};

// The Change card's last decisions with the inputs they were made from (change_view.hpp).
struct ChangeViewMemo;
struct EditorChangeMemo;

// The backups folder as last read for the duplicate lines (duplicates.hpp).
struct DuplicatesMemo;

// The first listing of the backups folder while a worker makes it (backup_listing.hpp).
struct BackupListingWorker;

// Serial choices of the editor.
enum SerialChoice : int {
    kKeepUnsupported = 0,
    kChoiceFollowsMac = 1,
    kChoiceCustom = 2,
    kChoiceZeros = 3,
    kChoiceNoSerial = 4,
};

// Everything the window shows. Only the interface thread touches it; jobs get copies.
struct AppState {
    // Settings fixed at creation.
    Platform platform;
    Clock clock = steady_clock();
    RandomSource random = system_random_bytes;  // new unique values are drawn from it
    std::filesystem::path backup_folder;
    RedrawRequest request_redraw;   // thread-safe; jobs call it after their message
    bool preview = false;
    bool details_open_at_start = false;  // a preview of the Details section

    std::optional<JobSlot> job;
    std::vector<AdapterEntry> adapters;
    std::vector<std::string> log;
    std::array<std::string, 6> mac_boxes;
    std::string custom_serial;
    std::optional<LoadedAdapter> loaded;
    std::optional<std::string> error;
    std::optional<std::string> notice;
    std::optional<Review> review;
    std::optional<ChangePlan> plan_being_written;
    std::optional<ReplugWait> replug;
    std::optional<InterruptedSwitch> interrupted;
    std::optional<Outcome> outcome;
    std::optional<FailedRead> failed_read;
    // When each listed adapter's current plug-in (its GUID and device number) was first listed.
    std::map<std::pair<std::string, unsigned>, MonotonicTime> first_listed;
    MonotonicTime last_poll;
    bool administrator = false;
    // Whether the adapter the page is about may be opened, where the platform tells (USB);
    // asked at each poll.
    std::optional<bool> adapter_access;
    bool advanced = false;
    bool confirm_ticked = false;
    bool close_after_write = false;  // the user asked to close while a write ran
    std::shared_ptr<void> sleep_hold;  // the system kept awake for the running write
    unsigned writes_ended = 0;       // write jobs whose result was taken in
    int serial_choice = kChoiceFollowsMac;
    int serial_choice_at_load = kChoiceFollowsMac;
    bool custom_entered = false;
    std::vector<std::string> dismissed_notes;
    std::optional<std::string> plan_hash;
    // Planning the editor's inputs and pricing its notes is redone only when an input changed.
    std::shared_ptr<ChangeViewMemo> change_view_memo;
    std::shared_ptr<EditorChangeMemo> editor_change_memo;
    // Reading every backup file is redone only when the loaded adapter or its backup changed.
    std::shared_ptr<DuplicatesMemo> duplicates_memo;
    // What every backup file told when it was last read; only changed files are read again.
    BackupListingCache backup_listing;
    std::shared_ptr<BackupListingWorker> backup_listing_worker;  // while the first listing runs
    // Beside the buttons that draw unique values: the backup files the last draw could not
    // read, whose values it therefore did not avoid.
    std::optional<std::string> unreadable_backups;
};

// A fresh state: nothing listed, loaded or running; the poll timer starts now.
AppState new_app_state(Platform platform, Clock clock, std::filesystem::path backup_folder,
                       RedrawRequest request_redraw);

// The folder "backups" beside the executable, or the relative "backups" when that is unknown.
std::filesystem::path default_backup_folder();

// The backups folder of a program at this path: beside it ("backups"), except for a program
// installed under /usr, whose backups go to "kelmora/backups" in the user's data folder when
// there is one.
constexpr std::string_view kSystemProgramsFolder = "/usr/";
constexpr std::string_view kInstalledBackupFolder = "kelmora/backups";
std::filesystem::path backup_folder_for(const std::optional<std::filesystem::path>& executable,
                                        const std::optional<std::filesystem::path>& user_data);

// Stores the prompt in the loaded adapter (dropped when none is loaded) and closes the review.
void set_reread_prompt(AppState& state, std::string text);

// The step the window's indicator shows: 1 to 5, or 6 when a change was confirmed.
int step_number(const AppState& state);
int job_step(JobKind kind);
std::string_view busy_text(JobKind kind);

void add_log(AppState& state, std::string line);

// The backup of the loaded adapter when it is valid.
const LoadedBackup* loaded_backup(const AppState& state);

}  // namespace kelmora
