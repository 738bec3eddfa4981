#include "app/practice.hpp"
#include "app/editor.hpp"
#include "app/frame.hpp"
#include "app/review_actions.hpp"
#include "app/window_setup.hpp"
#include "app/write_gate.hpp"
#include "image/synthetic_image.hpp"
#include "temp_folder.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace kelmora;

namespace {

// A practice machine whose backups go to a fresh folder of the test's own.
struct PracticeRun {
    TempFolder temp;
    Practice practice = *start_practice(std::nullopt);
    AppState state;

    PracticeRun() {
        practice.backup_folder = temp.path / "practice";
        state = practice_app_state(practice, [] {});
    }

    void finish_job() {
        ASSERT_TRUE(state.job);
        wait_until_sent(*state.job->channel);
        frame_update(state);
    }
};

}  // namespace

TEST(Practice, StartsWithOneSimulatedAdapterAndNamesItsFolder) {
    PracticeRun run;
    EXPECT_EQ(simulated_image(*run.practice.devices.front()), synthetic_image());
    EXPECT_NE(run.state.log.front().find(run.practice.backup_folder.string()), std::string::npos);
    auto folder = practice_backup_folder();
    EXPECT_EQ(folder, std::filesystem::temp_directory_path() / folder.filename());
    EXPECT_TRUE(folder.filename().string().starts_with("kelmora-practice-"));
    on_window_created(run.state);
    run.finish_job();
    ASSERT_TRUE(run.state.loaded);
    EXPECT_EQ(run.state.loaded->backup->path.parent_path(), run.practice.backup_folder);
}

TEST(Practice, RefusesADumpItCannotUse) {
    auto missing = start_practice(std::string("/nonexistent/dump.bin"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("/nonexistent/dump.bin"), std::string::npos);
}

TEST(Practice, UnplugPlugAndASecondAdapter) {
    PracticeRun run;
    practice_unplug(run.practice, run.state);
    EXPECT_FALSE(practice_plugged(run.practice));
    practice_plug_back(run.practice, run.state);
    EXPECT_TRUE(practice_plugged(run.practice));
    practice_add_adapter(run.practice, run.state);
    poll_adapters(run.state, true);
    ASSERT_EQ(run.state.adapters.size(), 2u);
    EXPECT_NE(run.state.adapters[0].guid, run.state.adapters[1].guid);
    EXPECT_NE(run.state.adapters[0].mac, run.state.adapters[1].mac);

    practice_add_duplicate(run.practice, run.state);
    EXPECT_EQ(run.state.log.back(),
              "Simulation: Ethernet 3 (simulated) was plugged in with the same MAC and serial as the first.");
    poll_adapters(run.state, true);
    ASSERT_EQ(run.state.adapters.size(), 3u);
    const AdapterEntry& first = run.state.adapters[0];
    auto twin = std::ranges::find(run.state.adapters, "Ethernet 3 (simulated)", &AdapterEntry::friendly_name);
    ASSERT_NE(twin, run.state.adapters.end());
    EXPECT_EQ(twin->mac, first.mac);
    EXPECT_EQ(twin->instance_suffix, first.instance_suffix);
    EXPECT_NE(twin->guid, first.guid);
}

TEST(Practice, TheNextWriteOfTheChosenDwordFailsOnceAndNeverRetries) {
    PracticeRun run;
    run.practice.fail_dword = "x9";
    practice_fail_next_write(run.practice, run.state);
    EXPECT_EQ(run.state.error, "Simulation: enter a dword index from 0 to 1023.");
    run.state.error.reset();

    on_window_created(run.state);
    run.finish_job();
    ASSERT_TRUE(run.state.loaded);
    run.state.mac_boxes[5] = "0F";
    open_review(run.state);
    ASSERT_TRUE(run.state.review);
    uint16_t first = run.state.review->steps.front().execution_order.front();
    run.practice.fail_dword = std::to_string(first);
    practice_fail_next_write(run.practice, run.state);
    run.state.confirm_ticked = true;
    write_now(run.state);
    run.finish_job();
    ASSERT_TRUE(run.state.loaded);
    EXPECT_TRUE(run.state.loaded->reread_prompt);
    EXPECT_FALSE(run.state.replug);
    ASSERT_TRUE(run.state.error);
    EXPECT_FALSE(writing_allowed(run.state));
}

TEST(Practice, NamesTheDwordsAChangeWritesAndAWriteThatMissedTheArmedDword) {
    PracticeRun run;
    on_window_created(run.state);
    run.finish_job();
    ASSERT_TRUE(run.state.loaded);
    EXPECT_EQ(practice_dword_hint(run.state), "") << "nothing to change";
    run.state.mac_boxes[5] = "0F";
    std::string hint = practice_dword_hint(run.state);
    open_review(run.state);
    ASSERT_TRUE(run.state.review);
    std::vector<std::string> indices;
    for (const auto& dword : run.state.review->steps.front().dwords) indices.push_back(std::to_string(dword.index));
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(hint, fmt::format("this change writes {} {}", indices.size() == 1 ? "dword" : "dwords",
                                fmt::join(indices, ", ")));
    EXPECT_EQ(practice_dword_hint(run.state), hint) << "the change under review";

    run.practice.fail_dword = "0";  // a dword this change never writes
    practice_fail_next_write(run.practice, run.state);
    run.state.confirm_ticked = true;
    write_now(run.state);
    practice_watch_armed_failure(run.practice, run.state);  // while the write runs: nothing to say
    run.finish_job();
    ASSERT_TRUE(run.state.replug) << "the write succeeded";
    size_t lines = run.state.log.size();
    practice_watch_armed_failure(run.practice, run.state);
    ASSERT_EQ(run.state.log.size(), lines + 1);
    EXPECT_EQ(run.state.log.back(), "Simulation: the write did not reach dword 0, so nothing failed; the failure "
                                    "stays armed for the next write.");
    practice_watch_armed_failure(run.practice, run.state);
    EXPECT_EQ(run.state.log.size(), lines + 1) << "said once";
}

// The failure is armed on the adapter the page has loaded, the one the dword hint is about; a
// write that does not fire it says why.
TEST(Practice, TheArmedFailureFollowsTheLoadedAdapterAndAMissSaysWhy) {
    struct Case {
        const char* what;
        bool second_loaded_when_arming;  // else the first
        bool second_written;
        bool unplugged_before_writing;
        std::string said;  // the log's last line after the write; empty when the failure fired
    };
    const Case cases[] = {
        {"armed on the loaded second adapter", true, true, false, ""},
        {"armed on the first, the second written", false, true, false,
         "Simulation: the write was not to Ethernet (simulated), where the failure at dword {k} is armed; it stays "
         "armed for that adapter's next write."},
        {"the write stopped early", true, true, true,
         "Simulation: the write stopped before it reached dword {k}, so the failure did not fire; it stays armed for "
         "the next write."},
    };
    for (const auto& c : cases) {
        PracticeRun run;
        practice_add_adapter(run.practice, run.state);
        poll_adapters(run.state, true);
        ASSERT_EQ(run.state.adapters.size(), 2u);
        auto load = [&](size_t i) {
            pick_adapter(run.state, run.state.adapters[i]);
            run.finish_job();
            ASSERT_TRUE(run.state.loaded) << c.what;
        };
        load(c.second_loaded_when_arming ? 1 : 0);
        std::string armed_name = run.state.loaded->entry.friendly_name;
        load(1);
        run.state.mac_boxes[5] = "0F";
        open_review(run.state);
        ASSERT_TRUE(run.state.review) << c.what;
        uint16_t first = run.state.review->steps.front().execution_order.front();
        run.state.review.reset();
        load(c.second_loaded_when_arming ? 1 : 0);
        run.practice.fail_dword = std::to_string(first);
        practice_fail_next_write(run.practice, run.state);
        EXPECT_EQ(run.state.log.back(), fmt::format("Simulation: the next write of dword {} to {} will fail after "
                                                    "programming it.", first, armed_name)) << c.what;
        load(1);
        run.state.mac_boxes[5] = "0F";
        open_review(run.state);
        ASSERT_TRUE(run.state.review) << c.what;
        if (c.unplugged_before_writing) unplug(*run.practice.devices[1]);
        run.state.confirm_ticked = true;
        write_now(run.state);
        if (run.state.job) run.finish_job();
        size_t lines = run.state.log.size();
        practice_watch_armed_failure(run.practice, run.state);
        if (c.said.empty()) {
            EXPECT_FALSE(run.state.replug) << c.what << ": the write failed at the armed dword";
            EXPECT_FALSE(run.practice.armed) << c.what;
            EXPECT_EQ(run.state.log.size(), lines) << c.what;
        } else {
            std::string said = c.said;
            said.replace(said.find("{k}"), 3, std::to_string(first));
            ASSERT_EQ(run.state.log.size(), lines + 1) << c.what;
            EXPECT_EQ(run.state.log.back(), said) << c.what;
            EXPECT_TRUE(run.practice.armed) << c.what;
        }
    }
}

TEST(Practice, TheSimulatedAdapterExpectsTheConfiguredUnlockKey) {
    TempFolder temp;
    Practice practice = *start_practice(std::nullopt, UnlockPayload{0x0A, 0x0B, 0x0C, 0x0D});
    practice.backup_folder = temp.path / "practice";
    AppState state = window_app_state(practice_app_state(practice, [] {}), "0A0B0C0D");
    on_window_created(state);
    ASSERT_TRUE(state.job);
    wait_until_sent(*state.job->channel);
    frame_update(state);
    EXPECT_TRUE(state.loaded) << state.error.value_or("");
}
