// Closing the window while a job runs: a write holds the close until its result is saved.
#include "flow_fixture.hpp"

#include "app/close_request.hpp"
#include "backup/interrupted_switch_file.hpp"

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

std::ptrdiff_t close_lines(const Flow& flow) { return std::ranges::count(flow.state.log, std::string(kCloseAfterWrite)); }

// Review and start the change in the editor; the write job's message is not handled yet.
void start_write(Flow& flow) {
    open_review(flow.state);
    ASSERT_TRUE(flow.state.review);
    flow.state.confirm_ticked = true;
    write_now(flow.state);
    ASSERT_TRUE(write_running(flow.state));
}

// The user closes twice while the write runs; the job has sent its result but no frame has
// handled it yet.
void close_during_write(Flow& flow) {
    EXPECT_FALSE(close_requested(flow.state));
    EXPECT_FALSE(close_requested(flow.state)) << "a second close box click";
    EXPECT_EQ(close_lines(flow), 1);
    EXPECT_EQ(shutdown_block_reason(flow.state), kShutdownBlockReason);
    wait_until_sent(*flow.state.job->channel);
    EXPECT_FALSE(close_due(flow.state)) << "the result is not saved before a frame handles it";
}

}  // namespace

TEST(CloseRequest, ACloseDuringAWriteWaitsForItsBackupEvent) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    start_write(flow);
    ASSERT_TRUE(flow.state.plan_hash);
    std::string hash = *flow.state.plan_hash;
    close_during_write(flow);

    frame_update(flow.state);
    EXPECT_FALSE(flow.state.job);
    EXPECT_TRUE(close_due(flow.state));
    EXPECT_FALSE(shutdown_block_reason(flow.state));
    EXPECT_TRUE(flow.state.replug) << (flow.state.error ? *flow.state.error : "no replug wait");
    auto backup = load_backup(flow.state.loaded->backup->path);
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_EQ(backup->file.history.back().kind, "write");
    EXPECT_EQ(backup->file.history.back().plan_sha256, hash);
    EXPECT_EQ(backup->latest_image, simulated_image(*device));
}

TEST(CloseRequest, ACloseDuringAStoppedSwitchBackWaitsForTheInterruptedSwitchFile) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    change_mac_to_0f(flow, *device);
    flow.state.mac_boxes[5] = "0E";
    open_review(flow.state);
    ASSERT_TRUE(flow.state.review);
    const ChangePlan kill = flow.state.review->steps.at(0);
    ASSERT_FALSE(kill.requests.kill.empty());
    device->model->margin_fault = kill.execution_order.front();
    start_write(flow);
    close_during_write(flow);
    fs::path switch_file = interrupted_switch_path(flow.folder, "88C9B34A710E");
    EXPECT_FALSE(fs::exists(switch_file));

    frame_update(flow.state);
    EXPECT_TRUE(close_due(flow.state));
    EXPECT_TRUE(flow.state.interrupted);
    EXPECT_TRUE(fs::exists(switch_file));
}

TEST(CloseRequest, AReadOrConfirmationIsAbandoned) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    on_window_created(flow.state);
    ASSERT_TRUE(flow.state.job);
    EXPECT_TRUE(close_requested(flow.state)) << "a read job";
    flow.finish_job();

    flow.state.mac_boxes[5] = "0F";
    write_reviewed_change(flow);
    EXPECT_FALSE(close_due(flow.state)) << "nobody asked to close";
    flow.replug(*device);
    ASSERT_TRUE(flow.state.job);
    EXPECT_EQ(flow.state.job->kind, JobKind::confirm);
    EXPECT_TRUE(close_requested(flow.state)) << "a confirm job";
    EXPECT_EQ(close_lines(flow), 0);
    flow.finish_job();
}

TEST(CloseRequest, AnEndThatCannotWaitStillRecordsTheRunningWrite) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    finish_running_write(flow.state);
    EXPECT_FALSE(flow.state.job) << "nothing runs: returns at once";

    flow.state.mac_boxes[5] = "0F";
    start_write(flow);
    std::string hash = *flow.state.plan_hash;
    // No frame runs after this: the end of the process follows at once.
    finish_running_write(flow.state);
    EXPECT_FALSE(flow.state.job);
    EXPECT_EQ(flow.state.writes_ended, 1u);
    auto backup = load_backup(flow.state.loaded->backup->path);
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_EQ(backup->file.history.back().kind, "write");
    EXPECT_EQ(backup->file.history.back().plan_sha256, hash);
    EXPECT_EQ(backup->latest_image, simulated_image(*device));
}

TEST(CloseRequest, AReadIsNotWaitedForByAnEndThatCannotWait) {
    Flow flow;
    flow.add(aligned_image(), "Ethernet 4");
    on_window_created(flow.state);
    ASSERT_TRUE(flow.state.job);
    finish_running_write(flow.state);
    EXPECT_TRUE(flow.state.job) << "a read is abandoned, not handled";
    flow.finish_job();
}

// The system is kept awake from before the job starts until its result is handled; where that
// cannot be done the write goes on, and one log line says why.
TEST(CloseRequest, SleepIsHeldOffForTheWriteWhereThePlatformCan) {
    struct Case {
        const char* name;
        bool holds;
    };
    for (const Case c : {Case{"held", true}, Case{"no system bus", false}}) {
        SCOPED_TRACE(c.name);
        auto holds = std::make_shared<std::vector<std::weak_ptr<void>>>();
        auto reasons = std::make_shared<std::vector<std::string>>();
        Flow flow([=](std::shared_ptr<SimulatedMachine> machine) {
            Platform platform = simulated_platform(std::move(machine));
            platform.hold_off_sleep = [=](std::string_view reason) -> Result<std::shared_ptr<void>> {
                reasons->emplace_back(reason);
                if (!c.holds) return fail("no system bus: No such file or directory");
                auto hold = std::make_shared<int>(0);
                holds->push_back(hold);
                return hold;
            };
            return platform;
        });
        flow.add(aligned_image(), "Ethernet 4");
        flow.start_and_read();
        EXPECT_TRUE(reasons->empty()) << "a read holds nothing";
        flow.state.mac_boxes[5] = "0F";
        start_write(flow);
        ASSERT_EQ(*reasons, std::vector<std::string>{std::string(kShutdownBlockReason)});
        auto refused = std::string("Sleep and shut-down are not held off during this write: no system bus: No such "
                                   "file or directory.");
        EXPECT_EQ(std::ranges::count(flow.state.log, refused), c.holds ? 0 : 1);
        EXPECT_EQ(holds->size() == 1 && !holds->front().expired(), c.holds) << "held while the write runs";

        flow.finish_job();
        EXPECT_EQ(flow.state.writes_ended, 1u) << "the write went on";
        EXPECT_TRUE(flow.state.replug);
        EXPECT_TRUE(std::ranges::all_of(*holds, [](const auto& hold) { return hold.expired(); }))
            << "let go once the result is handled";
        EXPECT_EQ(reasons->size(), 1u);
    }
}
