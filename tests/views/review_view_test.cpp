// What the review window lists for the steps under review, and when "Write now" is enabled.
#include "views/review_view.hpp"
#include "app/flow_fixture.hpp"
#include "app/loaded_fixture.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

std::string lines_of(const ReviewView& view) {
    std::string out;
    for (const auto& row : view.rows) out += row.label + ": " + row.now + (row.changes ? " -> " + row.after : " stays") + "\n";
    for (const auto& step : view.steps) {
        out += step.heading + "\n";
        for (const auto& record : step.records) out += "  " + record + "\n";
    }
    out += view.cost_line + "\n";
    if (view.two_steps) out += *view.two_steps + "\n";
    return out;
}

}  // namespace

TEST(ReviewView, OneMacStep) {
    AppState state = loaded_state(synthetic_image());
    state.mac_boxes[5] = "0F";
    state.review = make_review(state, plan_editor_change(state)->steps, std::nullopt);
    // The serial follows the MAC here, so the predicted serial changes with it.
    EXPECT_EQ(lines_of(review_view(*state.review)),
              "MAC: 88:C9:B3:4A:71:0E -> 88:C9:B3:4A:71:0F\n"
              "Serial: 000388C9B34A710E -> 000388C9B34A710F\n"
              "New MAC and serial entry, 4 bytes\n"
              "  at 0023: 20 C0 05 0F   (PLA C005 MAC bytes 5-5)\n"
              "Costs 4 bytes, 1249 left\n");
}

TEST(ReviewView, MacOnlyStepKeepsACustomSerial) {
    AppState state = loaded_state(appended(synthetic_image(), custom_request("88C9B34A710E", "ABCDEF012345678")));
    state.mac_boxes[5] = "0F";
    state.review = make_review(state, plan_editor_change(state)->steps, std::nullopt);
    ReviewView view = review_view(*state.review);
    ASSERT_EQ(view.steps.size(), 1u);
    EXPECT_EQ(view.steps[0].heading, "New MAC entry, 4 bytes");
    EXPECT_EQ(view.rows[1].now, "ABCDEF012345678");
    EXPECT_FALSE(view.rows[1].changes);
}

TEST(ReviewView, TwoSteps) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    ask_for_two_step_change(flow, *device);
    open_review(flow.state);
    ASSERT_TRUE(flow.state.review);
    ReviewView view = review_view(*flow.state.review);
    ASSERT_EQ(view.steps.size(), 2u) << lines_of(view);
    EXPECT_EQ(view.steps[0].heading, "Step 1: switch back the MAC and serial, 0 bytes (bytes set to zero)");
    ASSERT_FALSE(view.steps[0].records.empty());
    EXPECT_TRUE(view.steps[0].records[0].starts_with("at 0028: 00 00 00 00   (was ")) << view.steps[0].records[0];
    EXPECT_TRUE(view.steps[1].heading.starts_with("Step 2: new serial entry, ")) << view.steps[1].heading;
    EXPECT_EQ(view.two_steps, "Both steps run in one go. Step 2 is written only if step 1 reads back exactly as planned.");
    EXPECT_TRUE(view.cost_line.starts_with("Costs 25 bytes (MAC and serial: free switch-back, serial: 25 bytes)"))
        << view.cost_line;
}

TEST(ReviewView, WriteNowNeedsTheTickAndWriting) {
    AppState state = loaded_state(synthetic_image());
    struct Case { bool review; bool ticked; bool writing; bool want; };
    const Case cases[] = {
        {true, true, true, true},
        {true, false, true, false},
        {true, true, false, false},
        {false, true, true, false},
    };
    for (const auto& c : cases) {
        state.review = c.review ? std::optional(Review{}) : std::nullopt;
        state.confirm_ticked = c.ticked;
        EXPECT_EQ(write_now_enabled(state, c.writing), c.want) << c.review << c.ticked << c.writing;
    }
}

TEST(ReviewView, AsTextLineByLine) {
    AppState state = loaded_state(synthetic_image());
    state.mac_boxes[5] = "0F";
    state.review = make_review(state, plan_editor_change(state)->steps, std::nullopt);
    std::string text;
    for (const auto& line : review_text(review_view(*state.review))) text += line + "\n";
    // The dwords in the order they are programmed: the highest first.
    EXPECT_EQ(text,
              "Review the change\n"
              "MAC     88:C9:B3:4A:71:0E -> 88:C9:B3:4A:71:0F\n"
              "Serial  000388C9B34A710E -> 000388C9B34A710F\n"
              "New MAC and serial entry, 4 bytes\n"
              "  at 0023: 20 C0 05 0F   (PLA C005 MAC bytes 5-5)\n"
              "  dword 9: FFFFFFFF -> FF0F05C0\n"
              "  dword 8: FF010101 -> 20010101\n"
              "Costs 4 bytes, 1249 left\n"
              "Going back to \"88:C9:B3:4A:71:0E\" later costs 4 bytes.\n"
              "Writing this is permanent (it can only be overwritten by a newer change).\n");
}

TEST(ReviewView, IsMadeOnceWhileTheReviewIsOpenWithTheBytesItWritesMarked) {
    AppState state = loaded_state(synthetic_image());
    state.mac_boxes[5] = "0F";
    state.review = make_review(state, plan_editor_change(state)->steps, std::nullopt);
    const ReviewView& first = remembered_review_view(*state.review);
    EXPECT_EQ(&remembered_review_view(*state.review), &first);
    EXPECT_TRUE(map_has_mark(first.map, MapMark::Appended));
    EXPECT_EQ(first.map.cells[0x23].mark, MapMark::Appended) << "the new record at 0023";
    std::string first_after = first.rows[0].after;
    state.mac_boxes[5] = "10";
    state.review = make_review(state, plan_editor_change(state)->steps, std::nullopt);
    EXPECT_NE(remembered_review_view(*state.review).rows[0].after, first_after) << "a new review, a new view";
}
