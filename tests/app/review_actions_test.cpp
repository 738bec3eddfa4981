// The review's actions and "Restore original...".
#include "flow_fixture.hpp"

using namespace kelmora;

TEST(Review, WriteNowNeedsTheTick) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    open_review(flow.state);
    ASSERT_TRUE(flow.state.review);
    write_now(flow.state);
    EXPECT_FALSE(flow.state.job);
    EXPECT_TRUE(flow.state.review) << "the review stays until the box is ticked";

    cancel_review(flow.state);
    EXPECT_FALSE(flow.state.review);
    EXPECT_EQ(step_number(flow.state), 2);
}

TEST(Review, NothingToChangeOpensNoReview) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    auto proposal = plan_editor_change(flow.state);
    ASSERT_TRUE(proposal) << proposal.error();
    EXPECT_FALSE(has_content(*proposal));
    open_review(flow.state);
    EXPECT_FALSE(flow.state.review);
}

TEST(Review, RestoreOriginal) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    restore_original(flow.state);
    EXPECT_EQ(flow.state.notice, "The adapter already has its original MAC and serial.");
    EXPECT_FALSE(flow.state.review);

    flow.state.mac_boxes[5] = "0F";
    Written written = write_reviewed_change(flow);
    expect_written_and_confirmed(flow, *device, written, "Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F");
    restore_original(flow.state);
    ASSERT_TRUE(flow.state.review);
    EXPECT_FALSE(flow.state.outcome) << "a new change clears the last outcome";
    EXPECT_EQ(flow.state.review->steps.back().after.mac, "88C9B34A710E");

    flow.state.loaded->backup = fail("Backup file is corrupt: something");
    restore_original(flow.state);
    EXPECT_EQ(flow.state.error, "Restore needs a valid backup file.");
}
