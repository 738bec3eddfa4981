#include "planning/plan_cost.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace kelmora {

namespace {

std::string step_part(const ChangePlan& step) {
    if (is_switch_back(step)) return step_what(step) + ": free switch-back";
    return fmt::format("{}: {} bytes", step_what(step), bytes_spent(step));
}

}  // namespace

bool is_switch_back(const ChangePlan& step) { return !step.requests.kill.empty(); }

int bytes_spent(const ChangePlan& step) { return int(step.end_after) - int(step.end_before); }

std::string serial_display(const Identity& identity) {
    if (identity.serial_index == kSerialNone) return "none";
    return identity.effective_serial_prediction.value_or("?");
}

std::string step_what(const ChangePlan& step) {
    bool serial_kept = serial_display(step.before) == serial_display(step.after) &&
                       step.before.serial_index == step.after.serial_index;
    if (serial_kept) return "MAC";
    if (step.before.mac == step.after.mac) return "serial";
    return "MAC and serial";
}

std::string plan_cost_line(std::span<const ChangePlan> steps) {
    if (steps.empty()) return "";
    int left = steps.back().free_after;
    if (steps.size() == 1) {
        if (is_switch_back(steps[0])) return fmt::format("Costs 0 bytes (free switch-back), {} left", left);
        return fmt::format("Costs {} bytes, {} left", bytes_spent(steps[0]), left);
    }
    int total = 0;
    std::vector<std::string> parts;
    for (const auto& step : steps) {
        total += bytes_spent(step);
        parts.push_back(step_part(step));
    }
    return fmt::format("Costs {} bytes ({}), {} left", total, fmt::join(parts, ", "), left);
}

}  // namespace kelmora
