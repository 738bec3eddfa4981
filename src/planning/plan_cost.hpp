#pragma once
#include "planning/append_planner.hpp"

#include <span>
#include <string>

namespace kelmora {

// What the planned steps spend and leave, e.g. "Costs 4 bytes, 1249 left".
std::string plan_cost_line(std::span<const ChangePlan> steps);

// A switch-back step zeroes records and spends no space.
bool is_switch_back(const ChangePlan& step);

// The bytes a step appends (0 for a switch-back).
int bytes_spent(const ChangePlan& step);

// What a step changes: "MAC", "serial" or "MAC and serial".
std::string step_what(const ChangePlan& step);

}  // namespace kelmora
