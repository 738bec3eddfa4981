// The real window (under Xvfb): an exception out of a frame while a write runs ends the window
// with exit code 1 and a line saying why, but only once the write's event is in the backup.
#include "app/flow_fixture.hpp"

#include "app/close_request.hpp"
#include "app/review_actions.hpp"
#include "ui/window_mode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace kelmora::ui {
namespace {

TEST(FrameFailure, AnExceptionDuringAWriteEndsTheWindowOnlyOnceTheWriteIsRecorded) {
    Flow flow;
    flow.add(aligned_image(), "Ethernet 4");
    bool thrown = false;
    PageOptions options;
    // Drawn every frame: once the adapter is read it starts the write, and the next frame fails.
    options.simulation_row = [&] {
        AppState& state = flow.state;
        if (write_running(state)) {
            thrown = true;
            throw std::runtime_error("a frame went wrong");
        }
        if (!state.loaded || state.job || state.writes_ended > 0) return;
        state.mac_boxes[5] = "0F";
        open_review(state);
        state.confirm_ticked = true;
        write_now(state);
    };
    std::ostringstream err;
    int code = run_window(flow.state, options, err);
    ASSERT_TRUE(thrown) << err.str();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.str(), "The window stopped: a frame went wrong\n");
    EXPECT_FALSE(flow.state.job);
    EXPECT_EQ(std::ranges::count(flow.state.log, "The window stopped: a frame went wrong"), 1);
    auto backup = load_backup(flow.state.loaded->backup->path);
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_EQ(backup->file.history.back().kind, "write");
}

}  // namespace
}  // namespace kelmora::ui
