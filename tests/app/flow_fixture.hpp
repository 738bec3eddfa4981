#pragma once
#include "app/app_state.hpp"
#include "app/editor.hpp"
#include "app/frame.hpp"
#include "app/review_actions.hpp"
#include "backup/backup_store.hpp"
#include "planning/plan_document.hpp"
#include "image/synthetic_image.hpp"
#include "platform/simulated/simulated_platform.hpp"
#include "temp_folder.hpp"
#include "app/write_gate.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kelmora {

// The synthetic image with its PLA D3A0 record written again, two bytes long: the stream then
// ends on a dword boundary, so the next appended 4-byte record fills one dword and can be
// switched off again for free.
inline EfuseDump aligned_image() {
    EfuseDump image = synthetic_image();
    const uint8_t record[] = {0x21, 0xD3, 0xA0, 0x10, 0x01};
    std::copy(std::begin(record), std::end(record), image.begin() + 0x23);
    return image;
}

// A window-less application on a machine with simulated adapters, its own backup folder and a
// clock that moves only when the test says so. Jobs run on their real threads; the test waits
// for each job's message, so nothing depends on timing.
struct Flow {
    TempFolder temp;
    std::filesystem::path folder = temp.path / "backups";  // made by the first backup save
    std::shared_ptr<SimulatedMachine> machine = std::make_shared<SimulatedMachine>();
    std::shared_ptr<MonotonicTime> now = std::make_shared<MonotonicTime>();
    // How the program reaches the machine's adapters: the driver's interface by default.
    std::function<Platform(std::shared_ptr<SimulatedMachine>)> platform_for = simulated_platform;
    AppState state;

    Flow() { start_program(); }
    explicit Flow(std::function<Platform(std::shared_ptr<SimulatedMachine>)> platform)
        : platform_for(std::move(platform)) {
        start_program();
    }

    // A fresh state on the same machine and backup folder, as after the program was closed or
    // crashed and was started again.
    void start_program() {
        state = new_app_state(platform_for(machine), [now = now] { return *now; }, folder, [] {});
    }

    std::shared_ptr<SimulatedDevice> add(EfuseDump image, std::string name) {
        return add_simulated_adapter(*machine, std::move(image), std::move(name));
    }

    // The frame after the next poll period.
    void poll() {
        *now += kPollPeriod;
        frame_update(state);
    }

    // Waits for the running job's message and runs the frame that handles it.
    void finish_job() {
        ASSERT_TRUE(state.job) << "no job is running";
        wait_until_sent(*state.job->channel);
        frame_update(state);
        ASSERT_FALSE(state.job && state.job->kind == JobKind::write) << "the write job's message was not handled";
    }

    // Starts with one adapter and reads it.
    void start_and_read() {
        on_window_created(state);
        finish_job();
        ASSERT_TRUE(state.loaded) << (state.error ? *state.error : "nothing loaded");
    }

    // Unplug, a poll that sees it gone, plug back in, a poll that starts the confirmation.
    void replug(SimulatedDevice& device) {
        unplug(device);
        poll();
        plug_in(*machine, device);
        poll();
    }

    bool logged(const std::string& line) const {
        return std::ranges::find(state.log, line) != state.log.end();
    }
};

struct Written {
    std::vector<ChangePlan> steps;
    std::string hash;
};

// Editor inputs already set: review, write, and check what the write left behind.
inline Written write_reviewed_change(Flow& flow) {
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
inline void expect_written_and_confirmed(Flow& flow, SimulatedDevice& device, const Written& written,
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
inline void change_mac_to_0f(Flow& flow, SimulatedDevice& device) {
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    Written first = write_reviewed_change(flow);
    expect_written_and_confirmed(flow, device, first, "Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F");
}

// After change_mac_to_0f: asks for MAC 0E back together with a custom serial, which is
// planned as a free switch-back followed by an append.
inline void ask_for_two_step_change(Flow& flow, SimulatedDevice& device) {
    change_mac_to_0f(flow, device);
    flow.state.mac_boxes[5] = "0E";
    flow.state.serial_choice = kChoiceCustom;
    flow.state.custom_serial = "ABCDEF012345678";
    flow.state.custom_entered = true;
}

}  // namespace kelmora
