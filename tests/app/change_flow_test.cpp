// Whole changes on a simulated adapter: editor, review, write, replug, confirmation.
#include "flow_fixture.hpp"

using namespace kelmora;

TEST(ChangeFlow, MacChangeIsWrittenConfirmedAndRecorded) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    std::string old_guid = device->entry.guid;
    flow.state.mac_boxes[5] = "0F";
    Written written = write_reviewed_change(flow);
    ASSERT_EQ(written.steps.size(), 1u);
    EXPECT_EQ(flow.state.replug->expected_mac, "88C9B34A710F");
    EXPECT_EQ(flow.state.replug->expected_serial, "000388C9B34A710F");
    EXPECT_EQ(flow.state.loaded->running_mac.canonical(), "88C9B34A710E") << "running MAC changes only after a replug";
    expect_written_and_confirmed(flow, *device, written, "Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F");
    EXPECT_NE(flow.state.loaded->entry.guid, old_guid) << "a new serial is a new device instance";
    EXPECT_EQ(flow.state.loaded->running_mac.canonical(), "88C9B34A710F");
}

TEST(ChangeFlow, SerialChangeComesBackUnderANewGuid) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    std::string old_guid = device->entry.guid;
    flow.state.serial_choice = kChoiceCustom;
    flow.state.custom_serial = "ABCDEF012345678";
    flow.state.custom_entered = true;
    Written written = write_reviewed_change(flow);
    EXPECT_EQ(flow.state.replug->expected_serial, "ABCDEF012345678");

    unplug(*device);
    flow.poll();
    EXPECT_TRUE(flow.state.replug->unplugged_seen);
    EXPECT_FALSE(flow.state.job);
    plug_in(*flow.machine, *device);
    EXPECT_NE(device->entry.guid, old_guid);
    EXPECT_EQ(device->entry.instance_suffix, "ABCDEF012345678");
    flow.poll();
    ASSERT_TRUE(flow.state.job);
    flow.finish_job();
    EXPECT_EQ(flow.state.outcome->text, "Applied: MAC 88:C9:B3:4A:71:0E, serial ABCDEF012345678");
    EXPECT_EQ(flow.state.loaded->entry.guid, device->entry.guid);
    EXPECT_EQ(simulated_image(*device), written.steps.back().after_image);
}

TEST(ChangeFlow, GoingBackToAnEarlierMacIsAFreeSwitchBack) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    std::string first_guid = device->entry.guid;
    change_mac_to_0f(flow, *device);

    flow.state.mac_boxes[5] = "0E";
    Written back = write_reviewed_change(flow);
    ASSERT_EQ(back.steps.size(), 1u);
    EXPECT_FALSE(back.steps[0].requests.kill.empty()) << "not a switch-back";
    EXPECT_EQ(back.steps[0].end_after, back.steps[0].end_before) << "a switch-back appends nothing";
    expect_written_and_confirmed(flow, *device, back, "Applied: MAC 88:C9:B3:4A:71:0E, serial 000388C9B34A710E");
    EXPECT_EQ(device->entry.guid, first_guid) << "Windows knows the old serial's device instance";
}

TEST(ChangeFlow, TwoStepChangeSwitchesBackThenAppends) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    ask_for_two_step_change(flow, *device);
    Written both = write_reviewed_change(flow);
    ASSERT_EQ(both.steps.size(), 2u);
    EXPECT_FALSE(both.steps[0].requests.kill.empty());
    EXPECT_TRUE(both.steps[1].requests.kill.empty());
    expect_written_and_confirmed(flow, *device, both, "Applied: MAC 88:C9:B3:4A:71:0E, serial ABCDEF012345678");
}

// An adapter whose USB revision was rewritten: its serial still follows the MAC, behind a
// prefix that cannot be predicted, so the confirmation shows it as predicted, never "none".
TEST(ChangeFlow, ConfirmationShowsASerialWithAnUnknownPrefix) {
    Flow flow;
    EfuseDump image = aligned_image();
    const uint8_t revision[] = {0x40, 0xC0, 0x18, 0x01};
    std::copy(std::begin(revision), std::end(revision), image.begin() + 0x28);
    auto device = flow.add(image, "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    Written written = write_reviewed_change(flow);
    ASSERT_TRUE(flow.state.replug);
    EXPECT_EQ(flow.state.replug->expected_serial, std::nullopt);
    expect_written_and_confirmed(flow, *device, written,
                                 "Applied: MAC 88:C9:B3:4A:71:0F, serial [bcdDevice-prefix]88C9B34A710F");
}
