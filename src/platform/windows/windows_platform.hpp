#pragma once
#include "platform/platform.hpp"

namespace kelmora {

// The real machine: the system's adapter list, the Realtek driver's control devices and the
// administrator flag, asked once here at start.
Platform windows_platform();

}  // namespace kelmora
