#pragma once
#include "platform/platform.hpp"

namespace kelmora {

// A machine without the Realtek Windows driver (Linux): no adapter is ever listed, and the
// window says so. The practice mode (--simulate) is how the whole tool is tried here.
Platform no_driver_platform();

}  // namespace kelmora
