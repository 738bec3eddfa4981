#include "views/review_view.hpp"

#include "history/switch_back_notes.hpp"
#include "image/hex.hpp"
#include "planning/plan_cost.hpp"

#include <fmt/format.h>

#include <cctype>

namespace kelmora {

std::string review_step_heading(const ChangePlan& step, size_t index, size_t count) {
    std::string line = is_switch_back(step)
                           ? fmt::format("switch back the {}, 0 bytes (bytes set to zero)", step_what(step))
                           : fmt::format("new {} entry, {} bytes", step_what(step), bytes_spent(step));
    if (count > 1) return fmt::format("Step {}: {}", index + 1, line);
    line[0] = char(std::toupper(static_cast<unsigned char>(line[0])));
    return line;
}

std::string review_record_line(const PlannedRecord& record) {
    return fmt::format("at {:04X}: {}   ({})", record.offset, hex_spaced(record.bytes), record.what);
}

ReviewView review_view(const AppState& state) {
    ReviewView view;
    if (!state.review) return view;
    std::span<const ChangePlan> steps = state.review->steps;
    view.rows = identity_rows(steps);
    for (size_t i = 0; i < steps.size(); ++i) {
        ReviewStep step{review_step_heading(steps[i], i, steps.size()), {}};
        for (const auto& record : steps[i].records) step.records.push_back(review_record_line(record));
        view.steps.push_back(std::move(step));
    }
    view.cost_line = plan_cost_line(steps);
    if (steps.size() > 1)
        view.two_steps = "Both steps run in one go. Step 2 is written only if step 1 reads back exactly as planned.";
    if (state.loaded) view.notes = switch_back_notes(state.loaded->image, steps);
    return view;
}

bool write_now_enabled(const AppState& state, bool writing_allowed) { return state.review && state.confirm_ticked && writing_allowed; }

}  // namespace kelmora
