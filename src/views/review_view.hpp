#pragma once
#include "app/app_state.hpp"
#include "views/change_view.hpp"
#include "views/efuse_map.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// One step of the review: what it does, one line per record it writes, then one line per
// eFuse dword it programs, in the order they are programmed.
struct ReviewStep {
    std::string heading;
    std::vector<std::string> records;
    std::vector<std::string> dwords;
};

// Everything the review window shows about the steps under review.
struct ReviewView {
    std::vector<IdentityRow> rows;
    std::vector<ReviewStep> steps;
    std::string cost_line;
    std::optional<std::string> two_steps;  // the sentence about running both steps in one go
    std::optional<std::string> notes;      // what the change gives up, in amber
    std::optional<std::string> network_line;
    EfuseMap map;  // the record area with the bytes each step writes marked
};

constexpr std::string_view kReviewHeading = "Review the change";
constexpr std::string_view kPermanentTick = "I understand this is permanent (it can only be overwritten by a newer change)";

// What the window shows of the review, made from the review alone.
ReviewView review_view(const Review& review);

// The same, made once per review and kept with it: the review cannot change while it is open.
const ReviewView& remembered_review_view(Review& review);

// "New MAC entry, 4 bytes", or "Step 2: switch back the serial, 0 bytes (bytes set to zero)".
std::string review_step_heading(const ChangePlan& step, size_t index, size_t count);

// "at 0023: 20 C0 05 0F   (PLA C005 MAC bytes 5-5)"
std::string review_record_line(const PlannedRecord& record);

// "dword 8: FFFFFFFF -> 20C0050F"
std::string review_dword_line(const DwordWrite& dword);

// The review as text, line by line in the window's order (the heading, the MAC and serial rows,
// each step, the cost, the two-step sentence, the notes), ending with what the tick box says.
constexpr std::string_view kPermanentSentence = "Writing this is permanent (it can only be overwritten by a newer change).";
std::vector<std::string> review_text(const ReviewView& view);

// Only after the tick, and only while a write could start.
bool write_now_enabled(const AppState& state, bool writing_allowed);

}  // namespace kelmora
