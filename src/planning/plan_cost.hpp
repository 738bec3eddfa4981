#pragma once
#include "planning/plan.hpp"

#include <span>
#include <string>

namespace kelmora {

// What the planned steps spend and leave, e.g. "Costs 4 bytes, 1249 left".
std::string plan_cost_line(std::span<const ChangePlan> steps);

}  // namespace kelmora
