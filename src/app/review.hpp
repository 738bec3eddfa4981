#pragma once
#include "planning/append_planner.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// The steps the user is looking at before "Write now", and what the review says about them.
// Taken once when the review opens: the plan cannot change while it is open, so showing it
// reads these values and never parses or plans again.
struct Review {
    std::vector<ChangePlan> steps;            // what "Write now" writes, in execution order
    std::optional<std::string> description;   // two steps only
    std::string cost_line;
    std::optional<std::string> notes;         // what the change gives up: used-up values, going-back costs
};

// The review of these steps, planned on this image.
Review make_review(std::span<const uint8_t> image, std::vector<ChangePlan> steps,
                   std::optional<std::string> description);

}  // namespace kelmora
