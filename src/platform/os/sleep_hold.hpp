#pragma once
#include "image/result.hpp"

#include <memory>
#include <string_view>

namespace kelmora {

// The system kept from sleeping and from shutting down while a write runs: a suspend in the
// middle resets the chip between two program commands. On Linux a logind inhibitor
// ("shutdown:sleep", mode "block") through the system bus; on Windows the thread's execution
// state (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), so it must be dropped on the thread that took it.
// Dropping the last copy lets the system sleep again. Fails with the reason where it cannot be
// held (no system bus in a container, no logind).
using SleepHold = std::shared_ptr<void>;
Result<SleepHold> hold_off_sleep(std::string_view reason);

}  // namespace kelmora
