#include "app/review.hpp"

#include "history/switch_back_notes.hpp"
#include "planning/plan_cost.hpp"

namespace kelmora {

Review make_review(std::span<const uint8_t> image, std::vector<ChangePlan> steps,
                   std::optional<std::string> description) {
    Review review{std::move(steps), std::move(description), {}, std::nullopt};
    review.cost_line = plan_cost_line(review.steps);
    review.notes = switch_back_notes(image, review.steps);
    return review;
}

}  // namespace kelmora
