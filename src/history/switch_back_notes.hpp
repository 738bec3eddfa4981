#pragma once
#include "planning/append_planner.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelmora {

// What the steps give up: stored values that a later change back can no longer reuse for free.
std::optional<std::string> switch_back_notes(std::span<const uint8_t> image, std::span<const ChangePlan> steps);

}  // namespace kelmora
