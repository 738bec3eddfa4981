#pragma once
#include "views/page_model.hpp"

namespace kelmora::ui {

constexpr float kPillHeight = 30;
constexpr float kPillRounding = 6;
constexpr float kPillTextMargin = 12;
constexpr float kPillCheckWidth = 20;
constexpr float kPillSpacing = 8;

// One rounded badge at the cursor, its text centred vertically; the cursor moves past it.
void pill(const PillLook& look);

// The five step pills and the badges after them, on one row.
void step_row(const AppState& state, bool simulated);

}  // namespace kelmora::ui
