// What goes wrong on the way: a write that stops, a stale backup, the wrong adapter coming back.
#include "flow_fixture.hpp"

#include "backup/files.hpp"
#include "backup/interrupted_switch_file.hpp"
#include "device/guard.hpp"

#include <fstream>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStop = "STOP, NEVER RETRY THIS PLAN.";

// MAC 0E -> 0F -> 10: two appended MAC records, each in a dword of its own.
void change_mac_twice(Flow& flow, SimulatedDevice& device) {
    change_mac_to_0f(flow, device);
    flow.state.mac_boxes[5] = "10";
    Written second = write_reviewed_change(flow);
    expect_written_and_confirmed(flow, device, second, "Applied: MAC 88:C9:B3:4A:71:10, serial 000388C9B34A7110");
}

void edit_backup_on_disk(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    ASSERT_TRUE(bytes) << bytes.error();
    std::string text(bytes->begin(), bytes->end());
    auto stamp = text.find("\"utc\": \"20");
    ASSERT_NE(stamp, std::string::npos);
    text[stamp + 10] = text[stamp + 10] == '9' ? '8' : '9';  // a year 2 digits later or earlier
    std::ofstream(path, std::ios::binary) << text;
}

// Finishes the rest of the switch from the review the read opened, and confirms it.
void finish_the_switch(Flow& flow, SimulatedDevice& device, const ChangePlan& kill) {
    EXPECT_EQ(flow.state.notice, "Review the rest of the interrupted switch below.");
    ASSERT_TRUE(flow.state.review) << (flow.state.error ? *flow.state.error : "no review");
    ASSERT_EQ(flow.state.review->steps.size(), 1u);
    EXPECT_EQ(flow.state.review->steps[0].after_image, kill.after_image);
    flow.state.confirm_ticked = true;
    Written rest{flow.state.review->steps, plan_hash(flow.state.review->steps)};
    write_now(flow.state);
    flow.finish_job();
    EXPECT_FALSE(flow.state.interrupted);
    EXPECT_FALSE(fs::exists(interrupted_switch_path(flow.folder, "88C9B34A710E")));
    expect_written_and_confirmed(flow, device, rest, "Applied: MAC 88:C9:B3:4A:71:0E, serial 000388C9B34A710E");
}

}  // namespace

TEST(FailureFlow, StoppedSwitchBackIsRecordedAndFinishedAfterTheNextRead) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    change_mac_twice(flow, *device);

    flow.state.mac_boxes[5] = "0E";
    open_review(flow.state);
    ASSERT_TRUE(flow.state.review);
    const ChangePlan kill = flow.state.review->steps.at(0);
    ASSERT_EQ(kill.requests.kill.size(), 2u);
    device->model->margin_fault = kill.execution_order.front();
    flow.state.confirm_ticked = true;
    write_now(flow.state);
    flow.finish_job();

    ASSERT_TRUE(flow.state.error);
    EXPECT_TRUE(flow.state.error->starts_with(kStop)) << *flow.state.error;
    EXPECT_EQ(flow.state.log.back(), "Stopped: " + *flow.state.error);
    EXPECT_EQ(flow.state.loaded->reread_prompt,
              "The last write did not finish. Read the adapter again before another change.");
    EXPECT_FALSE(flow.state.replug);
    EXPECT_FALSE(writing_allowed(flow.state));
    ASSERT_TRUE(flow.state.interrupted);
    EXPECT_EQ(flow.state.interrupted->interface_guid, flow.state.loaded->entry.guid);
    EXPECT_EQ(flow.state.interrupted->plan, kill);

    unplug(*device);
    flow.poll();
    EXPECT_TRUE(flow.state.loaded) << "an interrupted switch keeps its adapter shown";
    plug_in(*flow.machine, *device);
    flow.poll();
    device->model->margin_fault.reset();
    read_again(flow.state);
    flow.finish_job();
    ASSERT_TRUE(flow.state.review);
    ASSERT_EQ(flow.state.review->steps.size(), 1u);
    EXPECT_EQ(flow.state.review->steps[0].requests.kill.size(), 1u) << "only the record not yet zero";
    finish_the_switch(flow, *device, kill);
}

namespace {

// MAC ..71:0E -> ..71:0F -> ..72:10 on an adapter whose serial follows the MAC, then back to
// ..71:0E: a switch-back of both MAC records whose program command for its last dword, the
// newer record's header, fails. Its MAC bytes are zero by then, so the stored MAC is ..72:00
// and after a replug the adapter reports a new serial, under a new GUID.
ChangePlan stop_switch_back_before_its_last_dword(Flow& flow, SimulatedDevice& device) {
    change_mac_to_0f(flow, device);
    flow.state.mac_boxes[4] = "72";
    flow.state.mac_boxes[5] = "10";
    Written second = write_reviewed_change(flow);
    expect_written_and_confirmed(flow, device, second, "Applied: MAC 88:C9:B3:4A:72:10, serial 000388C9B34A7210");
    flow.state.mac_boxes[4] = "71";
    flow.state.mac_boxes[5] = "0E";
    open_review(flow.state);
    EXPECT_TRUE(flow.state.review);
    if (!flow.state.review) return {};
    const ChangePlan kill = flow.state.review->steps.at(0);
    EXPECT_EQ(kill.requests.kill.size(), 2u);
    const uint16_t last = static_cast<uint16_t>(kCommandProgram | kill.execution_order.back());
    device.model->reply_hook = [last](SimulatedAdapter&, uint32_t oid,
                                      std::span<const uint8_t> packet) -> std::optional<Result<Bytes>> {
        if (oid != kOidRegisterWrite || le16(packet, 0) != kRegDd04 || le16(packet, kPacketHeaderSize) != last)
            return std::nullopt;
        return Result<Bytes>(fail("The device is not connected. (0x8007048F)"));
    };
    flow.state.confirm_ticked = true;
    write_now(flow.state);
    flow.finish_job();
    device.model->reply_hook = nullptr;
    EXPECT_TRUE(flow.state.error && flow.state.error->starts_with(kStop));
    EXPECT_TRUE(flow.state.interrupted);
    return kill;
}

}  // namespace

TEST(FailureFlow, AnInterruptedSwitchThatChangedTheGuidIsFinishedAfterAReplug) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    const ChangePlan kill = stop_switch_back_before_its_last_dword(flow, *device);
    ASSERT_TRUE(flow.state.interrupted);
    const std::string written_guid = flow.state.interrupted->interface_guid;

    flow.replug(*device);
    ASSERT_NE(device->entry.guid, written_guid) << "the adapter came back under its old GUID";
    EXPECT_TRUE(flow.state.loaded) << "an interrupted switch keeps its adapter shown";
    EXPECT_FALSE(flow.state.job);
    ASSERT_EQ(read_again_target(flow.state).value_or(AdapterEntry{}).guid, device->entry.guid);
    read_again(flow.state);
    flow.finish_job();
    EXPECT_EQ(flow.state.loaded->entry.guid, device->entry.guid);
    finish_the_switch(flow, *device, kill);
}

TEST(FailureFlow, AnInterruptedSwitchOutlivesARestart) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    const ChangePlan kill = stop_switch_back_before_its_last_dword(flow, *device);
    ASSERT_TRUE(flow.state.interrupted);
    const fs::path file = interrupted_switch_path(flow.folder, "88C9B34A710E");
    auto kept = load_interrupted_switch(file);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(*kept);
    EXPECT_EQ((*kept)->interface_guid, flow.state.interrupted->interface_guid);
    EXPECT_EQ((*kept)->plan, kill);

    unplug(*device);
    plug_in(*flow.machine, *device);
    flow.start_program();
    flow.start_and_read();
    EXPECT_TRUE(flow.logged(fmt::format("Interrupted switch recalled from {}.", path_text(file))));
    ASSERT_TRUE(flow.state.interrupted);
    finish_the_switch(flow, *device, kill);
}

TEST(FailureFlow, ASecondStepThatFailsStillRecordsTheFirst) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    ask_for_two_step_change(flow, *device);
    open_review(flow.state);
    ASSERT_TRUE(flow.state.review);
    ASSERT_EQ(flow.state.review->steps.size(), 2u);
    const ChangePlan first = flow.state.review->steps[0];
    device->model->margin_fault = flow.state.review->steps[1].execution_order.front();
    flow.state.confirm_ticked = true;
    write_now(flow.state);
    flow.finish_job();

    EXPECT_EQ(flow.state.loaded->image, first.after_image) << "the completed step is loaded";
    EXPECT_TRUE(flow.logged(fmt::format("Step 1 written and verified (dwords {}).", index_list(first.execution_order))));
    EXPECT_EQ(flow.state.loaded->reread_prompt,
              "Not all steps were written. Read the adapter again before another change.");
    ASSERT_TRUE(flow.state.error);
    EXPECT_TRUE(flow.state.error->starts_with("Step 1 done and verified, step 2 failed: ")) << *flow.state.error;
    EXPECT_EQ(flow.state.log.back(), "Stopped: " + *flow.state.error);
    EXPECT_FALSE(flow.state.replug);
    EXPECT_FALSE(flow.state.interrupted) << "the step that stopped was an append, not a switch-back";
    auto backup = load_backup(flow.state.loaded->backup->path);
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_EQ(backup->file.history.back().kind, "kill");
    EXPECT_EQ(backup->latest_image, first.after_image);
}

TEST(FailureFlow, BackupEditedOnDiskBeforeWriteNowStopsEverything) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    open_review(flow.state);
    ASSERT_TRUE(flow.state.review);
    flow.state.confirm_ticked = true;
    edit_backup_on_disk(flow.state.loaded->backup->path);
    EXPECT_FALSE(writing_allowed(flow.state));

    write_now(flow.state);
    EXPECT_FALSE(flow.state.job);
    EXPECT_FALSE(flow.state.review);
    EXPECT_EQ(flow.state.error, kNotValidAnyMore);
    EXPECT_EQ(simulated_image(*device), synthetic_image());
}

TEST(FailureFlow, AnEditKeepingTheFileTimeIsSeenUntilTheTimeHasSettled) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    const fs::path path = flow.state.loaded->backup->path;
    auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);

    // Just written: a coarse file clock could keep the time through an edit, so the file is read.
    // Stamped now rather than by the save: a sanitizer run can take seconds from the save to here.
    auto fresh = fs::file_time_type::clock::now();
    fs::last_write_time(path, fresh);
    ASSERT_TRUE(writing_allowed(flow.state));
    edit_backup_on_disk(path);
    fs::last_write_time(path, fresh);
    EXPECT_FALSE(writing_allowed(flow.state));

    // Settled and remembered: an edit shows in the time, and the file is read again.
    Flow settled;
    settled.add(synthetic_image(), "Ethernet 4");
    settled.start_and_read();
    const fs::path settled_path = settled.state.loaded->backup->path;
    fs::last_write_time(settled_path, hour_ago);
    ASSERT_TRUE(writing_allowed(settled.state));
    ASSERT_TRUE(writing_allowed(settled.state));
    edit_backup_on_disk(settled_path);
    fs::last_write_time(settled_path, hour_ago + std::chrono::seconds(1));
    EXPECT_FALSE(writing_allowed(settled.state));
}

TEST(FailureFlow, TheWrongAdapterComingBackIsNotLoaded) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    Written written = write_reviewed_change(flow);
    ASSERT_TRUE(flow.state.replug);

    // Another adapter with the same MAC and serial, whose storage differs in one byte.
    EfuseDump other = written.steps.back().after_image;
    other[0x600] = 0x00;
    unplug(*device);
    flow.poll();
    flow.add(other, "Ethernet 5");
    flow.poll();
    ASSERT_TRUE(flow.state.job);
    EXPECT_EQ(flow.state.job->kind, JobKind::confirm);
    flow.finish_job();

    ASSERT_TRUE(flow.state.outcome);
    EXPECT_EQ(flow.state.outcome->text,
              "The adapter that came back is not the one that was just changed, or its storage differs. Nothing was loaded.");
    EXPECT_FALSE(flow.state.outcome->ok);
    EXPECT_FALSE(flow.state.replug);
    EXPECT_EQ(flow.state.loaded->image, written.steps.back().after_image) << "the other adapter was loaded";
    EXPECT_EQ(flow.state.loaded->reread_prompt, "A different or changed adapter came back. Read the right adapter again.");
    EXPECT_FALSE(writing_allowed(flow.state));
}

TEST(FailureFlow, ConfirmReadThatFailsEndsTheWait) {
    Flow flow;
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    write_reviewed_change(flow);
    unplug(*device);
    flow.poll();
    plug_in(*flow.machine, *device);
    device->model->command_count = 0;
    device->model->second_read_fault = true;
    flow.poll();
    flow.finish_job();

    std::string message = "The adapter's storage read back differently twice (1 bytes differ). Nothing was saved or written.";
    ASSERT_TRUE(flow.state.outcome);
    EXPECT_EQ(flow.state.outcome->text, "Could not read the adapter after replugging: " + message);
    EXPECT_FALSE(flow.state.outcome->ok);
    EXPECT_FALSE(flow.state.replug);
    EXPECT_EQ(flow.state.error, message);
    // What is loaded is the image from before the write, so no change may start from it.
    ASSERT_TRUE(flow.state.loaded);
    EXPECT_EQ(flow.state.loaded->reread_prompt, "The last read failed. Read the adapter again before another change.");
    EXPECT_FALSE(writing_allowed(flow.state));
}
