// Changes made the way a user makes them: clicks and typing on the page, the review window, the
// simulated adapter unplugged and plugged back in.
#include "ui_fixture.hpp"

#include "app/loaded_fixture.hpp"
#include "views/page_model.hpp"
#include "views/review_view.hpp"
#include "views/efuse_map.hpp"
#include "views/history_view.hpp"
#include "platform/os/window_system.hpp"

#include <functional>

namespace kelmora::ui {
namespace {

constexpr const char* kCustom = "ABCDEF012345678";

struct ChangeFlowUi : ::testing::Test {
    Flow flow;
    Headless page;
    AppState& state = flow.state;

    void read(const EfuseDump& image) {
        device = flow.add(image, "Ethernet 5");
        flow.start_and_read();
        page.frames(state, 2);
    }

    void type_into(const std::string& box, std::string_view text) {
        page.click(state, box);
        page.type(state, text);
        page.frame(state);
    }

    // Review & write..., the review's own frames, the tick, Write now, and the write job.
    void review_and_write() {
        page.click(state, "Review & write...");
        ASSERT_TRUE(state.review);
        page.frames(state, 2);
        page.click(state, std::string(kPermanentTick));
        ASSERT_TRUE(state.confirm_ticked);
        page.click(state, "Write now");
        ASSERT_TRUE(state.job);
        EXPECT_EQ(state.job->kind, JobKind::write);
        flow.finish_job();
        ASSERT_TRUE(state.replug) << (state.error ? *state.error : "no replug wait");
    }

    void replug_and_confirm(const std::string& applied) {
        page.frame(state);
        EXPECT_TRUE(page.drew(kReplugHeading));
        flow.replug(*device);
        ASSERT_TRUE(state.job);
        flow.finish_job();
        page.frame(state);
        EXPECT_TRUE(page.drew(applied)) << applied;
        ASSERT_TRUE(state.outcome);
        EXPECT_TRUE(state.outcome->ok);
    }

    std::shared_ptr<SimulatedDevice> device;
};

TEST_F(ChangeFlowUi, MacChangeFromTypingToTheConfirmedOutcome) {
    read(synthetic_image());
    type_into("mac-box5", "0f");
    EXPECT_EQ(state.mac_boxes[5], "0F");
    EXPECT_TRUE(page.drew("88:C9:B3:4A:71:0F"));
    EXPECT_TRUE(page.drew("Costs 4 bytes, 1249 left"));
    EXPECT_TRUE(page.recorder.metrics.contains("review_button"));

    page.click(state, "Review & write...");
    ASSERT_TRUE(state.review);
    page.frames(state, 2);
    for (const char* line : {"Review the change", "New MAC and serial entry, 4 bytes",
                             "at 0023: 20 C0 05 0F   (PLA C005 MAC bytes 5-5)", "Costs 4 bytes, 1249 left"})
        EXPECT_TRUE(page.drew(line)) << line;
    EXPECT_FALSE(page.drew_containing("Both steps run in one go."));

    page.click(state, "Write now");
    EXPECT_FALSE(state.job) << "not before the tick";
    page.click(state, std::string(kPermanentTick));
    page.click(state, "Write now");
    ASSERT_TRUE(state.job);
    EXPECT_FALSE(state.review);
    flow.finish_job();
    replug_and_confirm("Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F");
    for (int i = 1; i <= kStepCount; ++i) EXPECT_TRUE(step_pill(i, step_number(state)).check) << i;
}

// The cards stay level when the Change card grows (a result and its notes appear) and when it
// gets shorter again (the result turns into the prompt to finish the boxes).
TEST_F(ChangeFlowUi, CardsStayLevelWhenTheChangeCardGrowsAndShrinks) {
    read(synthetic_image());
    auto expect_level = [&](const char* when) {
        page.frames(state, 3);
        const Metrics& metrics = page.recorder.metrics;
        EXPECT_NEAR(metrics.at("card:Current adapter").y1, metrics.at("card:Change").y1, 1.0f / 32) << when;
        auto folder = page.widget("Open backup folder"), review = page.widget("Review & write...");
        ASSERT_TRUE(folder && review) << when;
        EXPECT_NEAR(folder->y1, review->y1, 1.0f / 32) << when;
    };
    type_into("mac-box5", "0f");
    expect_level("grown");
    float grown = page.recorder.metrics.at("card:Change").y1;
    type_into("mac-box5", "0");
    ASSERT_TRUE(page.drew("Finish the boxes above to see the result."));
    expect_level("shrunk");
    EXPECT_NEAR(page.recorder.metrics.at("card:Change").y1, grown, 1.0f / 32) << "nothing shrinks";
}

TEST_F(ChangeFlowUi, ARecentChangeTooltipDoesNotShowThroughTheReview) {
    // Tall enough that the centred review leaves the recent changes uncovered above it.
    ImGui::GetIO().DisplaySize = ImVec2(1100, 1600);
    device = flow.add(aligned_image(), "Ethernet 5");
    change_mac_to_0f(flow, *device);
    page.frames(state, 2);
    auto tooltip_over_first_change = [&] {
        page.scroll_into_view(state, "recent-changes");
        auto table = page.widget("recent-changes");
        EXPECT_TRUE(table);
        if (!table) return false;
        ImGui::GetIO().MousePos = ImVec2(table->x1 - 30, table->y0 + 5);
        page.frames(state, 2);
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        bool shown = tooltip && tooltip->Active;
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        return shown;
    };
    EXPECT_TRUE(tooltip_over_first_change()) << "the page shows it";
    type_into("mac-box5", "10");
    page.click(state, "Review & write...");
    ASSERT_TRUE(state.review);
    page.frames(state, 2);
    EXPECT_FALSE(tooltip_over_first_change()) << "the review is modal";
}

TEST_F(ChangeFlowUi, CustomSerial) {
    read(synthetic_image());
    type_into("custom-serial", "abcdef01234567");
    EXPECT_EQ(state.serial_choice, kChoiceCustom) << "typing into the box chooses Custom";
    EXPECT_TRUE(page.drew("Enter all 15 serial characters (0-9, A-F)."));
    EXPECT_TRUE(page.drew("[will change]"));
    page.type(state, "8");
    page.frame(state);
    EXPECT_EQ(state.custom_serial, kCustom);
    EXPECT_TRUE(page.drew("Costs 25 bytes, 1228 left"));
    review_and_write();
    replug_and_confirm("Applied: MAC 88:C9:B3:4A:71:0E, serial ABCDEF012345678");
}

TEST_F(ChangeFlowUi, SafeToAdvancedAndBack) {
    read(synthetic_image());
    EXPECT_FALSE(page.widget("mac-box0")) << "Safe shows only the last three boxes";
    EXPECT_TRUE(page.drew("88:C9:B3:"));
    page.click(state, "Advanced");
    ASSERT_TRUE(state.advanced);
    page.frame(state);
    type_into("mac-box0", "02");
    page.type(state, "aa");  // the focus moved on to the second box
    page.frame(state);
    EXPECT_EQ(state.mac_boxes[0], "02");
    EXPECT_EQ(state.mac_boxes[1], "AA");
    EXPECT_TRUE(page.drew("Maker part changed: the adapter will no longer show the 88:C9:B3 maker."));
    page.click(state, "serial-rowNo serial");
    EXPECT_EQ(state.serial_choice, kChoiceNoSerial);

    page.click(state, "Safe");
    page.frame(state);
    EXPECT_FALSE(state.advanced);
    EXPECT_EQ(state.mac_boxes, (std::array<std::string, 6>{"88", "C9", "B3", "4A", "71", "0E"}));
    EXPECT_EQ(state.serial_choice, kChoiceFollowsMac);
    EXPECT_TRUE(page.drew("Nothing to change"));
}

TEST_F(ChangeFlowUi, UsingAnOlderMacFromTheHistoryIsAFreeSwitchBack) {
    device = flow.add(aligned_image(), "Ethernet 5");
    change_mac_to_0f(flow, *device);
    page.frames(state, 2);
    EXPECT_TRUE(page.drew("free switch-back"));
    EXPECT_TRUE(page.drew("current"));
    EXPECT_FALSE(page.widget("use-this:88C9B34A710F")) << "the current row has no button";
    page.click(state, "use-this:88C9B34A710E");
    page.frame(state);
    EXPECT_EQ(state.mac_boxes[5], "0E");
    EXPECT_TRUE(page.drew("Costs 0 bytes (free switch-back), 1244 left"));
    review_and_write();
    EXPECT_EQ(state.loaded->stream.end, 0x28 + 4) << "no byte appended";
    replug_and_confirm("Applied: MAC 88:C9:B3:4A:71:0E, serial 000388C9B34A710E");
}

TEST_F(ChangeFlowUi, PairingNoteActions) {
    read(appended(synthetic_image(), custom_request("88C9B34A710E", kCustom)));
    type_into("mac-box5", "0F");
    std::string note = "The USB serial stays custom ABCDEF012345678. It will not match the new MAC.";
    EXPECT_TRUE(page.drew(note));
    page.click(state, "Keep custom ABCDEF012345678");
    page.frame(state);
    EXPECT_FALSE(page.drew(note));
    EXPECT_TRUE(page.drew("Switching back to \"88:C9:B3:4A:71:0E\" later stays free.")) << "only the left-behind text remains";
    EXPECT_FALSE(page.drew(kNoPairingNotes));

    state.dismissed_notes.clear();
    page.frame(state);
    page.click(state, "Match the MAC (manufacturer default), costs 4 bytes in 2 steps");
    EXPECT_EQ(state.serial_choice, kChoiceFollowsMac);
    page.frame(state);
    EXPECT_TRUE(page.drew("[will change]"));
}

TEST_F(ChangeFlowUi, RestoreOriginalOpensTheReviewAndCancelClosesIt) {
    device = flow.add(aligned_image(), "Ethernet 5");
    change_mac_to_0f(flow, *device);
    page.frames(state, 2);  // the cards settle to equal heights
    page.click(state, "Restore original...");
    ASSERT_TRUE(state.review);
    page.frames(state, 2);
    EXPECT_TRUE(page.drew("Review the change"));
    EXPECT_TRUE(page.drew_containing("Switch back the MAC and serial"));
    page.click(state, "Cancel");
    EXPECT_FALSE(state.review);
    EXPECT_FALSE(state.confirm_ticked);
    page.frame(state);
    EXPECT_FALSE(page.drew("Review the change"));
}

TEST_F(ChangeFlowUi, LongHistoriesScrollWithAHint) {
    struct Case { int older_macs; float display_width; bool hint; };
    const Case cases[] = {
        {7, 1100, false},  // eight MAC rows beside one serial row
        {8, 1100, true},   // nine MAC rows
        {7, 900, true},    // stacked below 900 points: eight and one make nine
    };
    for (const auto& c : cases) {
        EfuseDump image = synthetic_image();
        for (int i = 0; i < c.older_macs; ++i)
            image = appended(image, mac_request(fmt::format("88C9B34A71{:02X}", 0x10 + i)));
        AppState loaded = loaded_state(image);
        ImGui::GetIO().DisplaySize = ImVec2(c.display_width, 860);
        page.frames(loaded, 2);
        EXPECT_EQ(loaded.loaded->mac_rows.size(), size_t(c.older_macs + 1));
        EXPECT_EQ(page.drew_containing(" more, scroll"), c.hint) << c.older_macs << " at " << c.display_width;
    }
}

TEST_F(ChangeFlowUi, NothingStartsWhileWritingIsNotAllowed) {
    struct Case {
        const char* what;
        std::function<void(ChangeFlowUi&)> block;
    };
    const Case cases[] = {
        {"job running", [](ChangeFlowUi& t) { read_again(t.state); }},
        {"invalid backup",
         [](ChangeFlowUi& t) { t.state.loaded->backup = fail(std::string("Backup file is corrupt: something.")); }},
        {"re-read prompt",
         [](ChangeFlowUi& t) {
             set_reread_prompt(t.state, "The last read failed. Read the adapter again before another change.");
         }},
    };
    device = flow.add(aligned_image(), "Ethernet 5");
    change_mac_to_0f(flow, *device);
    for (const auto& c : cases) {
        page.frame(state);
        type_into("mac-box5", "10");
        ASSERT_EQ(state.mac_boxes[5], "10") << c.what;
        c.block(*this);
        page.frames(state, 2);
        page.click(state, "Review & write...");
        EXPECT_FALSE(state.review) << c.what;
        page.click(state, "use-this:88C9B34A710E");
        EXPECT_EQ(state.mac_boxes[5], "10") << c.what << ": Use this is disabled";
        if (state.job) flow.finish_job();
        state.loaded->reread_prompt.reset();
        read_again(state);
        flow.finish_job();
        ASSERT_TRUE(writing_allowed(state)) << c.what;
    }
}

// The same changes by keyboard alone: Tab moves the focus, typing fills the box it lands on,
// Space activates.
struct KeyboardFlowUi : ChangeFlowUi {
    void focus(const std::string& name) { ASSERT_TRUE(page.tab_to(state, name)) << "Tab never reached " << name; }

    void review_and_write_by_keys() {
        focus("Review & write...");
        page.press(state, ImGuiKey_Space);
        ASSERT_TRUE(state.review);
        page.frames(state, 2);
        EXPECT_TRUE(page.has_focus("Cancel")) << "the review starts on Cancel";
        focus(std::string(kPermanentTick));
        page.press(state, ImGuiKey_Space);
        ASSERT_TRUE(state.confirm_ticked);
        focus("Write now");
        page.press(state, ImGuiKey_Space);
        ASSERT_TRUE(state.job);
        EXPECT_EQ(state.job->kind, JobKind::write);
        flow.finish_job();
        ASSERT_TRUE(state.replug) << (state.error ? *state.error : "no replug wait");
    }
};

TEST_F(KeyboardFlowUi, MacChange) {
    read(synthetic_image());
    focus("mac-box5");
    page.type(state, "0f");
    EXPECT_EQ(state.mac_boxes[5], "0F");
    review_and_write_by_keys();
    replug_and_confirm("Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F");
}

TEST_F(KeyboardFlowUi, HistorySwitchBack) {
    device = flow.add(aligned_image(), "Ethernet 5");
    change_mac_to_0f(flow, *device);
    page.frames(state, 2);
    focus("use-this:88C9B34A710E");
    page.press(state, ImGuiKey_Space);
    EXPECT_EQ(state.mac_boxes[5], "0E");
    review_and_write_by_keys();
    replug_and_confirm("Applied: MAC 88:C9:B3:4A:71:0E, serial 000388C9B34A710E");
}

TEST_F(KeyboardFlowUi, EnterNeverWritesAndEscapeCancels) {
    read(synthetic_image());
    focus("mac-box5");
    page.type(state, "0f");
    focus("Review & write...");
    page.press(state, ImGuiKey_Enter, 3);
    EXPECT_FALSE(state.review) << "Enter does not press buttons";
    page.press(state, ImGuiKey_Space);
    ASSERT_TRUE(state.review);
    page.frames(state, 2);
    page.press(state, ImGuiKey_Enter, 5);
    EXPECT_FALSE(state.job);
    EXPECT_FALSE(state.confirm_ticked) << "Enter does not tick";
    focus(std::string(kPermanentTick));
    page.press(state, ImGuiKey_Space);
    ASSERT_TRUE(state.confirm_ticked);
    focus("Write now");
    page.press(state, ImGuiKey_Enter, 5);
    EXPECT_FALSE(state.job) << "ticked, with the focus on Write now: Enter still writes nothing";
    ASSERT_TRUE(state.review);
    page.press(state, ImGuiKey_Escape);
    EXPECT_FALSE(state.review);
    EXPECT_FALSE(state.job);
    std::scoped_lock lock(device->lock);
    EXPECT_TRUE(device->model->programmed.empty());
}

TEST_F(KeyboardFlowUi, F5AndCtrlRReadAgainOnlyWhenThePageOffersIt) {
    read(synthetic_image());
    page.press_code(state, f5_key_code());
    EXPECT_FALSE(state.job) << "nothing to read again";
    for (bool f5 : {true, false}) {
        set_reread_prompt(state, "The last read failed. Read the adapter again before another change.");
        page.frame(state);
        if (f5)
            page.press_code(state, f5_key_code());
        else
            page.press_code(state, 'R', true);
        ASSERT_TRUE(state.job) << (f5 ? "F5" : "Ctrl+R");
        EXPECT_EQ(state.job->kind, JobKind::read);
        flow.finish_job();
    }
}

// Tab never goes dead: not when the focused control turns disabled (Review & write... after a
// write by keys), nor when Escape takes the focus off a control to the page itself.
TEST_F(KeyboardFlowUi, TabGoesOnFromAControlItCannotStopAt) {
    read(synthetic_image());
    focus("Open backup folder");
    page.press(state, ImGuiKey_Escape);
    page.press(state, ImGuiKey_Tab);
    EXPECT_NE(ImGui::GetCurrentContext()->NavId, 0u) << "after Escape, Tab lands on a control";
    EXPECT_TRUE(page.tab_to(state, "Restore original...")) << "after Escape";

    focus("mac-box5");
    page.type(state, "0f");
    review_and_write_by_keys();
    page.frame(state);
    ASSERT_TRUE(page.drew(kReplugHeading));
    EXPECT_TRUE(page.tab_to(state, "Open backup folder")) << "during the replug wait";
    replug_and_confirm("Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F");
    EXPECT_TRUE(page.tab_to(state, "Open backup folder")) << "after Applied";
}

// Every row of a history that scrolls is reached by Tab, and scrolled into view.
TEST_F(KeyboardFlowUi, EveryRowOfAScrolledHistory) {
    EfuseDump image = synthetic_image();
    for (int i = 0; i < 8; ++i) image = appended(image, mac_request(fmt::format("88C9B34A71{:02X}", 0x10 + i)));
    read(image);
    ASSERT_EQ(state.loaded->mac_rows.size(), 9u);
    ASSERT_TRUE(page.drew_containing(" more, scroll")) << "the history scrolls";
    const HistoryRow& last = state.loaded->mac_rows.back();
    std::string use = fmt::format("use-this:{}", last.value);
    focus(use);
    auto button = page.widget(use);
    ImGuiWindow* scroll = ImGui::GetCurrentContext()->NavWindow;
    ASSERT_TRUE(button && scroll);
    EXPECT_NE(std::string_view(scroll->Name).find("history-scroll"), std::string_view::npos);
    EXPECT_GE(button->y0, scroll->InnerRect.Min.y);
    EXPECT_LE(button->y1, scroll->InnerRect.Max.y) << "the focused row is scrolled into view";
    page.press(state, ImGuiKey_Space);
    EXPECT_EQ(state.mac_boxes[5], last.value.substr(10));
}

// The hover texts of what is no control come by keyboard too: Tab stops on the part, and its
// hover text shows while it has the focus.
TEST_F(KeyboardFlowUi, HoverTextsByKeyboard) {
    device = flow.add(aligned_image(), "Ethernet 5");
    change_mac_to_0f(flow, *device);
    page.frames(state, 2);
    const LoadedBackup* backup = loaded_backup(state);
    ASSERT_TRUE(backup);
    auto rows = history_row_views(state.loaded->mac_rows, ValueKind::Mac, backup);
    ASSERT_GE(rows.size(), 2u);
    auto changes = recent_changes(backup_history(*state.loaded));
    ASSERT_FALSE(changes.empty());
    struct Case { std::string stop; std::string hover; };
    const Case cases[] = {
        {"recent-change:0", changes.front().change},
        {fmt::format("status:{}", rows[0].value), rows[0].hover},
        {fmt::format("status:{}", rows[1].value), rows[1].hover},
        {"backup-path", backup->path.string()},  // the page's first stop: reached by a whole round
    };
    for (const auto& c : cases) {
        focus(c.stop);
        EXPECT_TRUE(page.drew(c.hover)) << c.stop;
    }
    page.press(state, ImGuiKey_Tab);
    EXPECT_FALSE(page.drew(cases[3].hover)) << "the hover text goes with the focus";
}

// The eFuse map's cell cursor: the arrow keys move it while the map has the focus, and the
// cell's details show as the mouse shows them.
TEST_F(KeyboardFlowUi, TheMapsCellCursor) {
    state.details_open_at_start = true;
    read(aligned_image());
    focus("efuse-map");
    EfuseMap map = classify_bytes(state.loaded->stream);
    EXPECT_TRUE(page.drew(map_cell_text(map, state.loaded->stream, 0))) << "the cursor starts on the first cell";
    struct Case { ImGuiKey key; int times; size_t cell; };
    const Case cases[] = {
        {ImGuiKey_RightArrow, 3, 3},
        {ImGuiKey_DownArrow, 1, 64 + 3},
        {ImGuiKey_LeftArrow, 5, 64},     // stops at the row's start
        {ImGuiKey_UpArrow, 2, 0},        // and at the top
        {ImGuiKey_DownArrow, 30, 0x500},  // and at the last row
    };
    for (const auto& c : cases) {
        page.press(state, c.key, c.times);
        EXPECT_TRUE(page.has_focus("efuse-map")) << "the arrows stay on the map";
        EXPECT_TRUE(page.drew(map_cell_text(map, state.loaded->stream, c.cell))) << c.cell;
    }
}

// The log is one stop: the arrows scroll it, and Tab goes on past it.
TEST_F(KeyboardFlowUi, TheLogScrollsByKeysAndTabLeavesIt) {
    state.details_open_at_start = true;
    read(synthetic_image());
    for (int i = 0; i < 60; ++i) add_log(state, fmt::format("line {}", i));
    page.frames(state, 2);
    focus("log");
    ImGuiWindow* log = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(window->Name).find("/log_") != std::string_view::npos) log = window;
    ASSERT_TRUE(log);
    page.press(state, ImGuiKey_DownArrow, 5);
    EXPECT_GT(log->Scroll.y, 0) << "the arrows scroll the log";
    EXPECT_TRUE(page.has_focus("log")) << "and keep the focus on it";
    page.press(state, ImGuiKey_Tab);
    EXPECT_FALSE(page.has_focus("log"));
    EXPECT_TRUE(page.tab_to(state, "mac-box5"));
}

}  // namespace
}  // namespace kelmora::ui
