#pragma once
#include "planning/append_planner.hpp"

#include <span>
#include <string>

namespace kelmora {

// The canonical JSON text of the steps, in execution order; its exact bytes are what gets hashed.
std::string plan_document(std::span<const ChangePlan> steps);

// sha256_hex of plan_document: names in the backup exactly the plan that was reviewed.
std::string plan_hash(std::span<const ChangePlan> steps);

}  // namespace kelmora
