#pragma once
#include "app/app_state.hpp"
#include "platform/simulated/simulated_platform.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// The practice mode: the real program on a machine with simulated RTL8159 adapters, its backups
// in a folder of its own in the temporary folder, so that nothing real is read or changed.
// What the simulated adapter saw of an armed failure; written and read under the device's lock.
struct FailureProgress {
    bool fired = false;  // the program command of the armed dword came and failed
};

// A failure armed by "Fail the next write at dword k", until the program command of dword k
// has been sent once.
struct ArmedFailure {
    unsigned dword = 0;
    std::shared_ptr<SimulatedDevice> device;  // the adapter it is armed on
    std::string adapter;                      // that adapter's name, for the log
    std::shared_ptr<FailureProgress> progress;
    unsigned writes_ended = 0;                // the state's count when last looked at
};

struct Practice {
    std::shared_ptr<SimulatedMachine> machine;
    std::vector<std::shared_ptr<SimulatedDevice>> devices;  // the first holds the chosen dump
    std::filesystem::path backup_folder;
    std::string fail_dword;  // the "Fail the next write at dword k" box
    std::optional<ArmedFailure> armed;
};

constexpr std::string_view kPracticeFriendlyName = "Ethernet (simulated)";

// The machine with one adapter holding the dump (the built-in synthetic image when none is
// given), expecting the configured unlock key as the real driver would. Fails with the reason
// when the dump cannot be read or is not an RTL8159 image.
Result<Practice> start_practice(const std::optional<std::string>& dump_path,
                                const UnlockPayload& unlock = kDefaultUnlockPayload);

// "kelmora-practice-{pid}" in the system's temporary folder.
std::filesystem::path practice_backup_folder();

// Once the window has closed: the practice backups are of no use any more, and the folder goes.
void remove_practice_folder(const Practice& practice);

// The state the practice window starts from: the practice folder named in the log.
AppState practice_app_state(const Practice& practice, RedrawRequest redraw);

// The simulation row's actions on the first adapter (the adapter the user works on); each
// leaves a line in the log, and a refusal becomes the error line.
void practice_unplug(Practice& practice, AppState& state);
void practice_plug_back(Practice& practice, AppState& state);
bool practice_plugged(const Practice& practice);
// The hand of the text modes, which have no simulation row to click: called while they wait for
// the replug with the time waited so far, it unplugs the adapter at once and plugs it back in
// once a poll has had the time to see it gone.
void practice_replug_by_hand(Practice& practice, AppState& state, std::chrono::steady_clock::duration waited);

// Another adapter with a MAC of its own, plugged in.
void practice_add_adapter(Practice& practice, AppState& state);
// Another adapter with the first one's very eFuse (the same MAC and serial), plugged in: the
// duplicate that cheap batches ship, to practise fixing it.
void practice_add_duplicate(Practice& practice, AppState& state);
// The next program command of dword k is applied and then fails with a never-retry error, as a
// lost acknowledgement after irreversible programming would. It is armed on the adapter the page
// has loaded (the one the dword hint is about), else on the first.
void practice_fail_next_write(Practice& practice, AppState& state);

// Which eFuse dwords the change under review (else the change in the boxes) writes, for the
// text beside the dword box: "this change writes dwords 9, 10"; empty without a change.
std::string practice_dword_hint(AppState& state);

// Once per frame: when a write ended without the armed failure firing, says in the log why (it
// went to another adapter, it stopped before the dword, or it never wrote that dword); the
// failure stays armed for the next write.
void practice_watch_armed_failure(Practice& practice, AppState& state);

}  // namespace kelmora
