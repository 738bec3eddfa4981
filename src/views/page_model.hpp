#pragma once
#include "app/app_state.hpp"
#include "views/theme.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora {

// What the page shows, decided from the state; the views only lay it out.

constexpr int kStepCount = 5;
constexpr std::string_view kStepNames[kStepCount] = {"Backup saved", "Choose new values", "Review", "Write",
                                                      "Unplug + replug"};

struct PillLook {
    std::string label;
    Rgba fill;
    Rgba outline;
    Rgba text;
    bool check = false;
};

// Pill i (1 to 5) of the step row while the step number is `step`.
PillLook step_pill(int i, int step);

struct Badge {
    std::string text;
    Rgba colour;
};
Badge adapter_count_badge(size_t adapters);
Badge administrator_badge(bool administrator);
// Where access depends on the adapter's node (USB), whether it can be opened; otherwise
// whether the user is an administrator. None while there is no adapter to ask about.
std::optional<Badge> access_badge(const AppState& state);
// Badges are filled with their colour at this opacity.
constexpr float kBadgeFillOpacity = 0.18f;

// The running job's progress bar: its fraction of a two-pass dump, capped at 1.
float job_progress_fraction(uint32_t dwords_read);
// Under the progress bar while a close waits for the write: why the window is still there.
std::optional<std::string_view> close_wait_text(const AppState& state);

constexpr std::string_view kReplugHeading = "Done. Unplug the adapter and plug it back in.";
std::string_view replug_wait_text(const ReplugWait& wait);

// The notice of a write cut inside a step, shown with the button that acknowledges it; none
// when there is none or a job runs.
const CutWrite* cut_write_notice(const AppState& state);

// The lines that keep writing disabled until the adapter is read again (the identity
// disagreement, then the re-read prompt) with the button that reads it; none when no such line
// is shown (a job runs, nothing loaded, neither line set).
struct RereadButton {
    std::vector<std::string> lines;
    std::string_view label;
    bool enabled = false;
};
std::optional<RereadButton> reread_button(const AppState& state);
// The prompt after a read that failed while nothing was loaded.
constexpr std::string_view kFailedReadPrompt =
    "The read did not finish. The adapter is read again when it is plugged in again, or when you ask.";
constexpr std::string_view kNeverRetryReadPrompt =
    "The read stopped in a way that may have left the adapter's registers changed. Reading it again may be "
    "unsafe: a new read would take what the failure left behind for the adapter's own values and back it up. "
    "Unplug the adapter and plug it in again, which resets its registers, before you ask for another read.";

constexpr std::string_view kNoAdapterText =
    "No RTL8159 adapter is plugged in. Plug one in; this window checks every 2 seconds.";
constexpr std::string_view kPickerHeading = "Several adapters are plugged in. Pick one:";
enum class AdapterChoice { none, no_adapter_text, picker };
AdapterChoice adapter_choice(const AppState& state);
std::string picker_row(const AdapterEntry& entry);
bool picker_row_selected(const AppState& state, const AdapterEntry& entry);

// The Change card's editor: enabled only without a job and without a replug wait.
bool editor_enabled(const AppState& state);
// The current MAC's maker part in display form ("88:C9:B3"); empty while unknown.
std::string maker_part(const AppState& state);

// Equal card heights. The space above a card's last button row: 8 + P points rounded to 1/32,
// P being what the card's unpadded height of the last frame lacks to the taller of the two
// remembered natural heights; P is 0 until the card has been measured once. Measuring against
// the last frame, not the remembered height, keeps a card that got shorter level with its partner.
float card_row_padding(std::optional<float> own_last, float taller_natural);
// Whether a measured natural height replaces the remembered one: only the first, and growth
// beyond half a point, so a remembered height never shrinks.
bool store_natural_height(std::optional<float> remembered, float measured);

// The one-time window height fit: at the first frame counted 2 or more with an adapter loaded
// (any frame from 2 on in preview mode).
bool height_fit_due(uint32_t frame, bool loaded, bool preview);
float fitted_window_height(float content_height, std::optional<float> monitor_height);

// Facts of the Current adapter card: label and value.
std::vector<std::pair<std::string, std::string>> adapter_facts(const LoadedAdapter& loaded);
// The backup row: the file name (hover shows the path), or the red problem line.
struct BackupLine {
    std::string text;
    std::string path;  // empty with a problem
    bool ok = false;
};
BackupLine backup_line(const LoadedAdapter& loaded);
// "Writes": write and switch-back events of a valid backup.
std::string writes_text(const LoadedAdapter& loaded);

struct StorageFigures {
    int free = 0;
    int total = 0;
    float used_fraction = 0;
    std::string free_text;   // "{free} bytes free"
    std::string total_text;  // "of {total}"
};
StorageFigures storage_figures(const RecordStream& stream);
constexpr std::string_view kCustomSerialNote = "Serial does not follow the MAC";
bool shows_custom_serial_note(const Identity& identity);
constexpr std::string_view kSpaceHint =
    "Every change uses space: MAC 4-9 bytes, custom serial 25, switching serial mode 4.";

struct RecentChange {
    std::string date;
    std::string change;
    bool operator==(const RecentChange&) const = default;
};
constexpr size_t kRecentChangeSlots = 5;
// Newest first, at most five, from the backup's events oldest first.
std::vector<RecentChange> recent_changes(const std::vector<Event>& history);
std::string change_date_text(std::string_view utc);
const std::vector<Event>& backup_history(const LoadedAdapter& loaded);

// The activity log as listed: the newest 200 lines, newest first.
constexpr size_t kLogLinesShown = 200;
std::vector<std::string_view> log_lines_shown(const std::vector<std::string>& log);

}  // namespace kelmora
