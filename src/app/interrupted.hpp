#pragma once
#include "app/app_state.hpp"

namespace kelmora {

// A switch-back write stopped after it may have zeroed some bytes: remember it for the adapter
// that was being written, in memory and in a file beside that adapter's backup, so neither a
// closed window nor a crash loses it. Fails when the file could not be saved (which is logged).
Status record_interrupted_switch(AppState& state, InterruptedSwitch record);

// The switch is complete, or a write reported its steps: forget it, in memory and on disk.
void forget_interrupted_switch(AppState& state);

// After a read, with nothing recorded in memory: the switch kept in the file of the adapter
// that was read, if any.
void recall_interrupted_switch(AppState& state);

// After a read while a switch-back is known to have stopped half way: forget it when it is
// complete, or put the rest of it up for review.
void resume_interrupted_switch(AppState& state);

}  // namespace kelmora
