#pragma once
#include "image/efuse.hpp"
#include "planning/append_planner.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

struct ReviewView;

// The steps the user is looking at before "Write now", and what the review says about them.
// Taken once when the review opens: the plan cannot change while it is open, so showing it
// reads these values and never parses or plans again.
struct Review {
    std::vector<ChangePlan> steps;            // what "Write now" writes, in execution order
    std::optional<std::string> description;   // two steps only
    std::string cost_line;
    std::optional<std::string> notes;         // what the change gives up: used-up values, going-back costs
    std::optional<std::string> network_line;  // what the write does to the adapter's network interface
    RecordStream stream;                      // of the image the steps were planned on, for the map
    // What the window draws of it: made from the fields above the first time it is drawn and
    // kept until the review closes.
    std::shared_ptr<const ReviewView> view;
};

struct AppState;

// The review of these steps, planned on the loaded adapter's image.
Review make_review(const AppState& state, std::vector<ChangePlan> steps, std::optional<std::string> description);

// Where the network driver is taken off the adapter for a write, its interface goes down with
// it: "The network interface {name} goes down during the write ..."; none where no interface
// is known to be bound.
std::optional<std::string> network_down_line(const AppState& state);

}  // namespace kelmora
