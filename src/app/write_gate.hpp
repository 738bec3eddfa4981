#pragma once
#include "app/app_state.hpp"

#include <cstdint>
#include <optional>

namespace kelmora {

// Every reason the window refuses to offer or start a change, one named condition each, in the
// order they are checked. A new reason is one more name here and one more line in write_refusal.
enum class WriteRefusal : uint8_t {
    JobRunning,
    ReplugWait,
    NothingLoaded,
    RereadPrompt,          // the last read or write went wrong: the adapter must be read again
    IdentityDisagreement,  // the read disagrees with what the adapter and the system report
    CutWrite,              // the last write was cut inside a step and the user has not seen the notice yet
    JournalKept,           // a write journal of the adapter is kept: unreadable, or not accounted for
    NoValidBackup,         // the loaded adapter has no valid backup file
    BackupChanged,         // the backup file no longer holds the loaded image
};

// The first reason that holds right now; none when a change may be offered or started.
std::optional<WriteRefusal> write_refusal(const AppState& state);

// Whether a change may be offered or started right now.
bool writing_allowed(const AppState& state);

}  // namespace kelmora
