#include "ui/review_window.hpp"

#include "app/review_actions.hpp"
#include "views/review_view.hpp"
#include "ui/efuse_map_view.hpp"
#include "ui/keyboard.hpp"
#include "ui/tone_style.hpp"
#include "ui/widgets.hpp"
#include "app/write_gate.hpp"

namespace kelmora::ui {

namespace {

constexpr const char* kReviewId = "review";
constexpr float kReviewWidth = 760;
constexpr float kLabelColumn = 80;

void identity_lines(const ReviewView& view) {
    ImGui::PushID("review-lines");
    float x = ImGui::GetCursorScreenPos().x;
    for (const auto& row : view.rows) {
        strong_text(row.label);
        same_line_at(x + kLabelColumn);
        if (row.changes) {
            mono_text(row.now);
            ImGui::SameLine();
            text("->");
            ImGui::SameLine();
            text(row.after, TextSize::body, Face::mono, kAmber);
        } else {
            weak_text("stays " + row.now);
        }
    }
    ImGui::PopID();
}

void step_lines(const ReviewView& view) {
    for (const auto& step : view.steps) {
        text(step.heading);
        for (const auto& record : step.records) mono_text(record);
        for (const auto& dword : step.dwords) mono_text(dword);
    }
}

}  // namespace

void draw_review_window(AppState& state) {
    if (state.review && !ImGui::IsPopupOpen(kReviewId)) ImGui::OpenPopup(kReviewId);
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(kReviewWidth, 0));
    if (!ImGui::BeginPopupModal(kReviewId, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                                                        ImGuiWindowFlags_AlwaysAutoResize))
        return;
    if (!state.review) {
        // Closed by something else: a job's message, a new read, an editor reset.
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    begin_tab_stops();
    const ReviewView& view = remembered_review_view(*state.review);
    bool allowed = writing_allowed(state);
    text(kReviewHeading, TextSize::s20, Face::strong);
    space(8);
    identity_lines(view);
    space(8);
    step_lines(view);
    space(6);
    draw_efuse_map(state, true);
    space(8);
    text(view.cost_line);
    if (view.two_steps) wrapped_text(*view.two_steps);
    if (view.notes) wrapped_text(*view.notes, TextSize::body, kAmber);
    if (view.network_line) wrapped_text(*view.network_line, TextSize::body, kAmber);
    space(8);
    ImGui::Checkbox(kPermanentTick.data(), &state.confirm_ticked);
    record_widget(std::string(kPermanentTick));
    space(8);
    // Escape cancels as Cancel does; the focus starts on Cancel, so a stray Space cancels too.
    bool cancel = button("Cancel") || escape_pressed();
    if (ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
    if (cancel) cancel_review(state);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, colour(kWriteNowFill));
    bool write = button("Write now", write_now_enabled(state, allowed));
    ImGui::PopStyleColor();
    if (write) write_now(state);
    end_tab_stops();
    if (!state.review) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace kelmora::ui
