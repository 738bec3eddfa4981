#pragma once
#include "image/result.hpp"
#include "planning/append_planner.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// One step, or a switch-back followed by an append, in execution order.
struct ChangeProposal {
    std::vector<ChangePlan> steps;
    std::optional<std::string> description;  // two steps only
    bool operator==(const ChangeProposal&) const = default;
};

// The cheapest way to the requested MAC and serial: an append, a free switch-back, or both.
Result<ChangeProposal> propose_change(std::span<const uint8_t> image, const std::string& target_mac,
                                      const std::optional<std::string>& custom_serial, bool serial_follows_mac,
                                      bool serial_none);

}  // namespace kelmora
