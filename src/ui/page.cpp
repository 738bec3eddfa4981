#include "ui/page.hpp"

#include "app/frame.hpp"
#include "app/journal.hpp"
#include "views/duplicates.hpp"
#include "views/page_model.hpp"
#include "app/review_actions.hpp"
#include "platform/os/show_in_browser.hpp"
#include "ui/card_frame.hpp"
#include "ui/change_card.hpp"
#include "ui/current_adapter_card.hpp"
#include "ui/details_panels.hpp"
#include "ui/history_card.hpp"
#include "ui/keyboard.hpp"
#include "ui/pills.hpp"
#include "ui/review_window.hpp"
#include "ui/widgets.hpp"
#include "app/write_gate.hpp"

#include <algorithm>
#include <cmath>

namespace kelmora::ui {

namespace {

constexpr float kPanelMargin = 8;
constexpr float kCardSpacing = 8;
constexpr float kReplugMargin = 16;
constexpr float kReplugRounding = 8;
constexpr float kReplugFillOpacity = 0.20f;
constexpr float kAbsent = -1;  // no natural height remembered yet

void progress(const AppState& state) {
    if (!state.job) return;
    std::string busy(busy_text(state.job->kind));
    ImGui::ProgressBar(job_progress_fraction(state.job->progress->load()), ImVec2(-FLT_MIN, 0), busy.c_str());
    record_text(busy);
    if (auto waiting = close_wait_text(state)) wrapped_text(*waiting, TextSize::body, kAmber);
}

void replug_frame(const ReplugWait& wait) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    splitter.Split(draw, 2);
    splitter.SetCurrentChannel(draw, 1);
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(min.x + kReplugMargin, min.y + kReplugMargin));
    ImGui::BeginGroup();
    text(kReplugHeading, TextSize::s22, Face::strong, kGreen);
    text(replug_wait_text(wait));
    ImGui::EndGroup();
    ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, ImGui::GetItemRectMax().y + kReplugMargin);
    splitter.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(min, max, colour(with_opacity(kGreen, kReplugFillOpacity)), kReplugRounding);
    splitter.Merge(draw);
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
}

void message_lines(AppState& state) {
    if (state.outcome) wrapped_text(state.outcome->text, TextSize::s18, state.outcome->ok ? kGreen : kRed);
    if (state.error) wrapped_text(*state.error, TextSize::body, kRed);
    if (state.notice) wrapped_text(*state.notice, TextSize::body, kBlue);
    if (const CutWrite* cut = cut_write_notice(state)) {
        wrapped_text(cut->notice, TextSize::body, kAmber);
        if (button(kCutWriteSeen)) acknowledge_cut_write(state);
    }
    if (auto reread = reread_button(state)) {
        for (const auto& line : reread->lines) wrapped_text(line, TextSize::body, kAmber);
        if (button(reread->label, reread->enabled)) read_again(state);
    }
}

void adapter_picker(AppState& state) {
    switch (adapter_choice(state)) {
        case AdapterChoice::none: return;
        case AdapterChoice::no_adapter_text:
            space(20);
            text(kNoAdapterText, TextSize::s16);
            return;
        case AdapterChoice::picker: break;
    }
    strong_text(kPickerHeading);
    std::optional<AdapterEntry> picked;
    ImGui::BeginDisabled(state.job.has_value());
    for (const auto& entry : state.adapters) {
        std::string row = marked_picker_row(state, entry);
        ImGui::PushID(entry.guid.c_str());
        if (ImGui::Selectable(row.c_str(), picker_row_selected(state, entry))) picked = entry;
        ImGui::PopID();
        record_widget(row);
        record_text(row);
    }
    ImGui::EndDisabled();
    space(6);
    if (picked && !state.job) pick_adapter(state, *picked);
}

// One card's unpadded heights in the page's per-window memory: the tallest it has been (its
// natural height) and the one of the last frame.
struct CardHeights {
    ImGuiStorage* storage;
    ImGuiID natural_key;
    ImGuiID last_key;

    std::optional<float> get(ImGuiID key) const {
        float value = storage->GetFloat(key, kAbsent);
        return value < 0 ? std::nullopt : std::optional(value);
    }
    std::optional<float> natural() const { return get(natural_key); }
    std::optional<float> last() const { return get(last_key); }
};

CardHeights card_heights(const char* card) {
    ImGui::PushID("card-heights");
    ImGui::PushID(card);
    CardHeights heights{ImGui::GetStateStorage(), ImGui::GetID("natural"), ImGui::GetID("last")};
    ImGui::PopID();
    ImGui::PopID();
    return heights;
}

void remember(AppState& state, const CardHeights& heights, float measured) {
    std::optional<float> last = heights.last();
    bool moved = !last || std::abs(measured - *last) > 0.5f;
    heights.storage->SetFloat(heights.last_key, measured);
    if (store_natural_height(heights.natural(), measured)) {
        heights.storage->SetFloat(heights.natural_key, measured);
        moved = true;
    }
    // Both cards pad themselves from these values in the next frame.
    if (moved && state.request_redraw) state.request_redraw();
}

void two_columns(AppState& state, bool writing_allowed) {
    CardHeights left = card_heights("left"), right = card_heights("right");
    float taller = std::max(left.natural().value_or(0.0f), right.natural().value_or(0.0f));
    float left_padding = card_row_padding(left.last(), taller);
    float right_padding = card_row_padding(right.last(), taller);

    ImVec2 origin = ImGui::GetCursorScreenPos();
    float column = (ImGui::GetContentRegionAvail().x - kCardSpacing) / 2;

    CardFrame current;
    begin_card(current, "Current adapter", origin, column);
    BackupButtons clicked = draw_current_adapter_card(state, writing_allowed, left_padding);
    float left_height = end_card(current) - (left_padding - 8);
    float left_bottom = ImGui::GetItemRectMax().y;

    CardFrame change;
    begin_card(change, "Change", ImVec2(origin.x + column + kCardSpacing, origin.y), column);
    draw_change_card(state, ChangeCardInput{.enabled = editor_enabled(state), .writing_allowed = writing_allowed,
                                            .maker = maker_part(state), .padding = right_padding});
    float right_height = end_card(change) - (right_padding - 8);
    float right_bottom = ImGui::GetItemRectMax().y;

    ImGui::SetCursorScreenPos(ImVec2(origin.x, std::max(left_bottom, right_bottom)));
    ImGui::Dummy(ImVec2(0, 0));
    remember(state, left, left_height);
    remember(state, right, right_height);

    if (clicked.open_folder) {
        const LoadedBackup* backup = loaded_backup(state);
        show_backup_in_browser(backup ? std::optional(backup->path) : std::nullopt, state.backup_folder);
    }
    if (clicked.restore_original) restore_original(state);
}

void history(AppState& state, bool writing_allowed) {
    space(12);
    CardFrame card;
    begin_card(card, "History", ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail().x);
    draw_history_card(state, writing_allowed);
    end_card(card);
}

float draw_page(AppState& state, const PageOptions& options) {
    // Flattened for the keyboard: Tab and the arrows move through the page as one window.
    ImGui::BeginChild("page", ImVec2(0, 0), false, ImGuiWindowFlags_NavFlattened);
    text("Kelmora", TextSize::s22, Face::strong);
    space(8);
    step_row(state, options.simulated);
    if (options.simulation_row) options.simulation_row();
    space(12);
    progress(state);
    if (state.replug) replug_frame(*state.replug);
    message_lines(state);
    adapter_picker(state);
    if (state.loaded) {
        bool allowed = writing_allowed(state);
        two_columns(state, allowed);
        if (state.loaded) history(state, allowed);
    }
    space(12);
    if (state.details_open_at_start) ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    bool details_open = ImGui::CollapsingHeader("Details");
    record_widget("Details");
    if (details_open) draw_details(state);
    float height = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    return height;
}

}  // namespace

float draw_frame(AppState& state, const PageOptions& options) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPanelMargin, kPanelMargin));
    ImGui::Begin("Kelmora", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    tab_from_the_focus();
    read_again_shortcut(state);
    begin_tab_stops();
    float height = draw_page(state, options);
    end_tab_stops();
    ImGui::End();
    draw_review_window(state);
    tab_from_a_lost_focus();
    return height;
}

}  // namespace kelmora::ui
