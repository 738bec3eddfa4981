#pragma once
#include "app/app_state.hpp"
#include "app/editor.hpp"
#include "app/frame.hpp"
#include "app/review.hpp"
#include "core/backup_store.hpp"
#include "core/synthetic_image.hpp"
#include "platform/simulated/simulated_platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
    std::filesystem::path folder;
    std::shared_ptr<SimulatedMachine> machine = std::make_shared<SimulatedMachine>();
    std::shared_ptr<MonotonicTime> now = std::make_shared<MonotonicTime>();
    std::shared_ptr<std::atomic<int>> redraws = std::make_shared<std::atomic<int>>(0);
    AppState state;

    Flow() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 (std::string("kelmora-app-") + test->test_suite_name() + "-" + test->name());
        std::filesystem::remove_all(folder);
        state = new_app_state(simulated_platform(machine), [now = now] { return *now; }, folder,
                              [redraws = redraws] { ++*redraws; });
    }
    ~Flow() { std::filesystem::remove_all(folder); }
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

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

    void set_mac(const std::string& canonical) {
        for (size_t i = 0; i < 6; ++i) state.mac_boxes[i] = canonical.substr(2 * i, 2);
    }

    // Review & write, tick, write now, and wait for the write job.
    void review_and_write() {
        open_review(state);
        ASSERT_TRUE(state.review) << (state.error ? *state.error : "no review");
        state.confirm_ticked = true;
        write_now(state);
        ASSERT_TRUE(state.job) << (state.error ? *state.error : "no write job");
        finish_job();
    }

    // Unplug, a poll that sees it gone, plug back in, a poll that starts the confirmation.
    void replug(SimulatedDevice& device) {
        unplug(device);
        poll();
        plug_in(*machine, device);
        poll();
    }

    size_t log_index(const std::string& line) const {
        for (size_t i = 0; i < state.log.size(); ++i)
            if (state.log[i] == line) return i;
        return state.log.size();
    }
    bool logged(const std::string& line) const { return log_index(line) < state.log.size(); }
};

}  // namespace kelmora
