#include "app/review.hpp"

#include "app/app_state.hpp"
#include "history/switch_back_notes.hpp"
#include "planning/plan_cost.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

constexpr std::string_view kInterfaceGoesDown =
    "The network interface {} goes down during the write and comes back after the adapter is plugged in again.";
constexpr std::string_view kDefaultRouteDrops = " It carries this machine's default route, so connections through it "
                                                "drop until then.";

}  // namespace

std::optional<std::string> network_down_line(const AppState& state) {
    if (!state.loaded || !state.loaded->system_identity || !state.platform.carries_default_route) return std::nullopt;
    const auto& interface_name = state.loaded->system_identity->interface_name;
    if (!interface_name) return std::nullopt;
    std::string line = fmt::format(fmt::runtime(kInterfaceGoesDown), *interface_name);
    if (state.platform.carries_default_route(*interface_name)) line += kDefaultRouteDrops;
    return line;
}

Review make_review(const AppState& state, std::vector<ChangePlan> steps, std::optional<std::string> description) {
    const EfuseDump& image = state.loaded->image;
    Review review{std::move(steps), std::move(description), {}, std::nullopt, network_down_line(state),
                  state.loaded->stream, nullptr};
    review.cost_line = plan_cost_line(review.steps);
    review.notes = switch_back_notes(image, review.steps);
    return review;
}

}  // namespace kelmora
