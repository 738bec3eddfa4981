#pragma once
#include <cstdint>

namespace kelmora {

// The running process's id, as the system numbers it.
uint32_t current_process_id();

}  // namespace kelmora
