#pragma once
#include "app/app_state.hpp"

#include <optional>
#include <string>

namespace kelmora {

// The unlock setting applied to the platform before anything is opened. A malformed setting
// is never used: every device open fails with its message, which also becomes the error line.
AppState window_app_state(AppState state, const std::optional<std::string>& unlock_setting);

}  // namespace kelmora
