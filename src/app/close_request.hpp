#pragma once
#include "app/app_state.hpp"

#include <optional>
#include <string_view>

namespace kelmora {

// Closing ends the process. During a write that would stop it between two dword programs,
// before the backup event or the interrupted-switch file is saved, so the close waits for the
// write's result; a read or a confirmation may simply be abandoned.
constexpr std::string_view kCloseAfterWrite =
    "The write must finish first. The window closes by itself once the write has finished.";
// Shown by Windows beside the program when shut-down or log-off waits for it.
constexpr std::string_view kShutdownBlockReason =
    "Kelmora is writing to the adapter. Shutting down now could leave it half-written.";

bool write_running(const AppState& state);

// The user asked to close the window (close box, Alt+F4, the window manager). True: close now.
// False during a write: the window stays, the log says why once, and close_due turns true when
// the write's result has been handled.
bool close_requested(AppState& state);

// A close the user asked for during a write may happen now; checked after each frame update.
bool close_due(const AppState& state);

// For an end that cannot be put off (a lost display, the session ending, a failure on the
// window's thread): waits for the running write's result and handles it as a frame does, so its
// backup events or interrupted-switch file are saved before the process ends. Returns at once
// when no write runs.
void finish_running_write(AppState& state);

// Keeps the machine from sleeping or shutting down for the write about to start, where the
// platform can; where it cannot (no system bus) the log says so in one line and the write goes
// on. Let go once the write's result has been handled.
constexpr std::string_view kSleepNotHeldOff = "Sleep and shut-down are not held off during this write: {}.";
void hold_off_sleep_for_write(AppState& state);
void let_sleep_after_write(AppState& state);

// While a write runs the system must not end the session: the reason it is told; none otherwise.
std::optional<std::string_view> shutdown_block_reason(const AppState& state);

}  // namespace kelmora
