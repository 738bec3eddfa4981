#include "views/review_view.hpp"

#include "image/hex.hpp"
#include "planning/plan_cost.hpp"

#include <fmt/format.h>

#include <algorithm>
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

std::string review_dword_line(const DwordWrite& dword) {
    return fmt::format("dword {}: {:08X} -> {:08X}", dword.index, dword.old_dword, dword.new_dword);
}

namespace {

std::vector<std::string> dword_lines(const ChangePlan& step) {
    std::vector<std::string> lines;
    for (uint16_t index : step.execution_order) {
        auto found = std::ranges::find(step.dwords, index, &DwordWrite::index);
        if (found != step.dwords.end()) lines.push_back(review_dword_line(*found));
    }
    return lines;
}

// "MAC     88:C9:B3:4A:71:0E -> 88:C9:B3:4A:71:0F", or "Serial  stays 000388C9B34A710E"
std::string row_line(const IdentityRow& row) {
    constexpr size_t kLabelWidth = 8;
    std::string value = row.changes ? fmt::format("{} -> {}", row.now, row.after) : "stays " + row.now;
    return fmt::format("{:<{}}{}", row.label, kLabelWidth, value);
}

}  // namespace

std::vector<std::string> review_text(const ReviewView& view) {
    constexpr std::string_view kIndent = "  ";
    std::vector<std::string> lines{std::string(kReviewHeading)};
    for (const auto& row : view.rows) lines.push_back(row_line(row));
    for (const auto& step : view.steps) {
        lines.push_back(step.heading);
        for (const auto& record : step.records) lines.push_back(std::string(kIndent) + record);
        for (const auto& dword : step.dwords) lines.push_back(std::string(kIndent) + dword);
    }
    lines.push_back(view.cost_line);
    if (view.two_steps) lines.push_back(*view.two_steps);
    if (view.notes) lines.push_back(*view.notes);
    if (view.network_line) lines.push_back(*view.network_line);
    lines.push_back(std::string(kPermanentSentence));
    return lines;
}

ReviewView review_view(const Review& review) {
    ReviewView view;
    std::span<const ChangePlan> steps = review.steps;
    view.rows = identity_rows(steps);
    for (size_t i = 0; i < steps.size(); ++i) {
        ReviewStep step{review_step_heading(steps[i], i, steps.size()), {}, dword_lines(steps[i])};
        for (const auto& record : steps[i].records) step.records.push_back(review_record_line(record));
        view.steps.push_back(std::move(step));
    }
    view.cost_line = review.cost_line;
    if (steps.size() > 1)
        view.two_steps = "Both steps run in one go. Step 2 is written only if step 1 reads back exactly as planned.";
    view.notes = review.notes;
    view.network_line = review.network_line;
    view.map = classify_bytes(review.stream, steps);
    return view;
}

const ReviewView& remembered_review_view(Review& review) {
    if (!review.view) review.view = std::make_shared<const ReviewView>(review_view(review));
    return *review.view;
}

bool write_now_enabled(const AppState& state, bool writing_allowed) { return state.review && state.confirm_ticked && writing_allowed; }

}  // namespace kelmora
