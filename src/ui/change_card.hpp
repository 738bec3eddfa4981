#pragma once
#include "app/app_state.hpp"

#include <string>

namespace kelmora::ui {

struct ChangeCardInput {
    bool enabled = false;          // no job runs and no replug wait exists
    bool writing_allowed = false;  // the application's writing-allowed predicate for this frame
    std::string maker;             // the current MAC's maker part in display form, e.g. "88:C9:B3"
    float padding = 8;             // space right above the "Review & write..." row: 8 + P, rounded
};

// The content of the "Change" card below its title: the MAC and serial editor.
void draw_change_card(AppState& state, const ChangeCardInput& input);

}  // namespace kelmora::ui
