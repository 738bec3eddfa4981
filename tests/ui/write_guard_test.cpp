// The last resort on the window's thread: std::terminate or abort() during a write waits for the
// write's result and records it before the process ends.
#include "app/flow_fixture.hpp"

#include "app/close_request.hpp"
#include "app/review_actions.hpp"
#include "ui/write_guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>

namespace kelmora::ui {
namespace {

// Windows has no fork: a death test there starts the test program again, with a folder of its own.
#ifndef _WIN32
// Forked: the child starts the write itself, so its job thread runs there; what it records lands
// in the backup folder both processes share. The child then ends the way given.
void expect_write_recorded_before(void (*end)(), const char* how) {
    GTEST_FLAG_SET(death_test_style, "fast");
    Flow flow;
    flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    flow.state.mac_boxes[5] = "0F";
    auto path = flow.state.loaded->backup->path;
    EXPECT_DEATH(
        {
            WriteGuard guard(flow.state);
            open_review(flow.state);
            flow.state.confirm_ticked = true;
            write_now(flow.state);
            if (!write_running(flow.state)) std::_Exit(0);
            end();
        },
        "");
    auto backup = load_backup(path);
    ASSERT_TRUE(backup) << backup.error();
    ASSERT_FALSE(backup->file.history.empty()) << how;
    EXPECT_EQ(backup->file.history.back().kind, "write") << how << " ended the child before it recorded its write";
}

TEST(WriteGuard, TerminateOrAbortDuringAWriteRecordsItFirst) {
    expect_write_recorded_before([] { std::terminate(); }, "std::terminate");
    expect_write_recorded_before([] { std::abort(); }, "abort(), as a failed assertion calls it");
}
#endif

}  // namespace
}  // namespace kelmora::ui
