// Whole changes on a simulated adapter: editor, review, write, replug, confirmation.
#include "flow_fixture.hpp"

#include "core/backup_store.hpp"
#include "core/plan_document.hpp"

#include <fmt/format.h>

using namespace kelmora;

namespace {

struct Written {
    std::vector<ChangePlan> steps;
    std::string hash;
};

// Editor inputs already set: review, write, and check what the write left behind.
Written write_reviewed_change(Flow& flow) {
    open_review(flow.state);
    EXPECT_TRUE(flow.state.review);
    if (!flow.state.review) return {};
    Written written{flow.state.review->steps, plan_hash(flow.state.review->steps)};
    EXPECT_EQ(step_number(flow.state), 3);
    flow.state.confirm_ticked = true;
    write_now(flow.state);
    EXPECT_TRUE(flow.state.job);
    if (!flow.state.job) return written;
    EXPECT_EQ(step_number(flow.state), 4);
    flow.finish_job();
    return written;
}

// After a complete write: the backup's new events, the replug wait, the confirmation.
void expect_written_and_confirmed(Flow& flow, SimulatedDevice& device, const Written& written,
                                  const std::string& applied) {
    ASSERT_TRUE(flow.state.replug) << (flow.state.error ? *flow.state.error : "no replug wait");
    EXPECT_EQ(step_number(flow.state), 5);
    EXPECT_EQ(simulated_image(device), written.steps.back().after_image);
    for (size_t i = 0; i < written.steps.size(); ++i)
        EXPECT_TRUE(flow.logged(fmt::format("Step {} written and verified (dwords {}).", i + 1,
                                            index_list(written.steps[i].execution_order))))
            << "step " << i + 1;

    auto backup = load_backup(flow.state.loaded->backup->path);
    ASSERT_TRUE(backup) << backup.error();
    const auto& history = backup->file.history;
    ASSERT_GE(history.size(), written.steps.size());
    for (size_t i = 0; i < written.steps.size(); ++i) {
        const Event& event = history[history.size() - written.steps.size() + i];
        EXPECT_EQ(event.kind, written.steps[i].requests.kill.empty() ? "write" : "kill");
        EXPECT_EQ(event.plan_sha256, written.hash);
    }
    EXPECT_EQ(backup->latest_image, written.steps.back().after_image);

    flow.replug(device);
    ASSERT_TRUE(flow.state.job);
    EXPECT_EQ(flow.state.job->kind, JobKind::confirm);
    EXPECT_EQ(step_number(flow.state), 5);
    flow.finish_job();
    ASSERT_TRUE(flow.state.outcome);
    EXPECT_EQ(flow.state.outcome->text, applied);
    EXPECT_TRUE(flow.state.outcome->ok);
    EXPECT_FALSE(flow.state.replug);
    EXPECT_EQ(step_number(flow.state), 6);
    EXPECT_TRUE(writing_allowed(flow.state));
}

// Changes to MAC 0F from the aligned image, confirmed.
void change_mac_to_0f(Flow& flow, SimulatedDevice& device) {
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    Written first = write_reviewed_change(flow);
    expect_written_and_confirmed(flow, device, first, "Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F");
}

}  // namespace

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
    change_mac_to_0f(flow, *device);

    flow.state.mac_boxes[5] = "0E";
    flow.state.serial_choice = kChoiceCustom;
    flow.state.custom_serial = "ABCDEF012345678";
    flow.state.custom_entered = true;
    Written both = write_reviewed_change(flow);
    ASSERT_EQ(both.steps.size(), 2u);
    EXPECT_FALSE(both.steps[0].requests.kill.empty());
    EXPECT_TRUE(both.steps[1].requests.kill.empty());
    expect_written_and_confirmed(flow, *device, both, "Applied: MAC 88:C9:B3:4A:71:0E, serial ABCDEF012345678");
}
