#pragma once
#include "app/app_state.hpp"

#include <chrono>

namespace kelmora {

constexpr auto kPollPeriod = std::chrono::milliseconds(2000);  // also the idle redraw period
constexpr auto kJobRedrawPeriod = std::chrono::milliseconds(100);

// The work of one frame before the page is drawn: the job's message, the adapter poll, the
// replug check. Returns when the next frame is wanted: soon while a job runs, else when the
// next poll is due (at most the poll period away).
std::chrono::milliseconds frame_update(AppState& state);

// Once, when the window exists: convert an old backup folder, start listing the backups folder
// on a worker, list the adapters, read the one.
void on_window_created(AppState& state);

// False when the adapters could not be listed (the log says why; the list stays as it was).
bool poll_adapters(AppState& state, bool force_log);
// "{n} adapter(s) plugged in."
std::string adapter_count_line(size_t adapters);

// The running job's message, once it has arrived, handled as a frame handles it; how the job
// ended, for a caller without a window. None while the job runs (or when none runs).
std::optional<JobEnd> receive_job_message(AppState& state);

// Reads the adapter when it is the only one and nothing is loaded or running.
void auto_read(AppState& state);

// The adapter picker: forget the loaded adapter and read the chosen one.
void pick_adapter(AppState& state, const AdapterEntry& entry);

// "Read the adapter again": the listed entry with the loaded adapter's GUID, when there is one;
// with an interrupted switch recorded and that GUID gone, the one adapter listed.
std::optional<AdapterEntry> read_again_target(const AppState& state);
void read_again(AppState& state);

}  // namespace kelmora
