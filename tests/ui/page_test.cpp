#include "ui_fixture.hpp"

#include "views/duplicates.hpp"
#include "app/backup_listing.hpp"
#include "app/close_request.hpp"
#include "app/review_actions.hpp"
#include "views/page_model.hpp"
#include "app/practice.hpp"
#include "ui/card_frame.hpp"
#include "ui/simulation_row.hpp"
#include "app/loaded_fixture.hpp"
#include "scripted_random.hpp"

#include <fstream>
#include <mutex>

namespace kelmora::ui {
namespace {

// An adapter whose serial is the fixed custom ABCDEF012345678.
EfuseDump custom_serial_image() {
    return appended(synthetic_image(), custom_request("88C9B34A710E", "ABCDEF012345678"));
}

struct PageTest : ::testing::Test {
    Flow flow;
    Headless page;
    AppState& state = flow.state;
};

TEST_F(PageTest, NoAdapter) {
    on_window_created(state);
    page.frame(state);
    EXPECT_TRUE(page.drew(kNoAdapterText));
    EXPECT_TRUE(page.drew("0 adapters plugged in"));
    EXPECT_TRUE(page.drew("Administrator"));
    EXPECT_TRUE(page.drew("1  Backup saved"));
    EXPECT_TRUE(page.drew("5  Unplug + replug"));
    EXPECT_FALSE(page.drew("Current adapter"));
    EXPECT_FALSE(page.drew("Simulated adapter"));
}

TEST_F(PageTest, LoadedAdapterShowsBothCardsHistoryAndTheirMetrics) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    page.frames(state, 3);
    for (const char* text : {"Current adapter", "Change", "History", "1 adapter plugged in", "Ethernet 5",
                             "88:C9:B3:4A:71:0E", "000388C9B34A710E", "Follows the MAC", "1253 bytes free", "of 1288",
                             "88C9B34A710E.rtl8159.json", "0 recorded in the backup", "none recorded",
                             "Open backup folder", "Restore original..."})
        EXPECT_TRUE(page.drew(text)) << text;
    EXPECT_FALSE(page.drew(kCustomSerialNote));
    const Metrics& metrics = page.recorder.metrics;
    for (const char* name : {"card:Current adapter", "card:Change", "card:History", "title:Current adapter",
                             "title:Change", "title:History", "storage_bar"})
        EXPECT_TRUE(metrics.contains(name)) << name;
    const Rect& bar = metrics.at("storage_bar");
    EXPECT_FLOAT_EQ(bar.y1 - bar.y0, 6);
    EXPECT_GT(metrics.at("card:History").y0, metrics.at("card:Change").y1);
}

TEST_F(PageTest, CardsEndOnTheSameLine) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    page.frame(state);
    page.frame(state);
    const Metrics& metrics = page.recorder.metrics;
    const Rect& left = metrics.at("card:Current adapter");
    const Rect& right = metrics.at("card:Change");
    EXPECT_FLOAT_EQ(left.y0, right.y0);
    EXPECT_NEAR(left.y1, right.y1, 1.0f / 32);
    // The backup buttons sit right above the card's bottom margin.
    EXPECT_NEAR(page.widget("Open backup folder")->y1, left.y1 - 16, 0.5f);
}

// A card's text wraps at the card's inner edge, also in a window that does not start at the
// screen's left edge (the page is a child window inside a margin).
TEST(CardFrame, TextWrapsAtTheInnerEdge) {
    Headless page;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(40, 40));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("shifted");
    CardFrame card;
    ImVec2 at = ImGui::GetCursorScreenPos();
    begin_card(card, "Card", at, 300);
    std::string words;
    for (int i = 0; i < 40; ++i) words += "wrapping ";
    text(words);
    float right = ImGui::GetItemRectMax().x;
    end_card(card);
    ImGui::End();
    ImGui::Render();
    EXPECT_LE(right, at.x + 300 - kCardMargin + 0.5f);
}

TEST_F(PageTest, PickerWithTwoAdapters) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.add(aligned_image(), "Ethernet 6");
    on_window_created(state);
    ASSERT_FALSE(state.job);
    page.frame(state);
    EXPECT_TRUE(page.drew(kPickerHeading));
    EXPECT_TRUE(page.drew("2 adapters plugged in"));
    // Both come from one image: the rows say they share MAC and serial.
    std::string second = marked_picker_row(state, state.adapters[1]);
    EXPECT_EQ(second, picker_row(state.adapters[1]) + "    [same MAC, same USB serial]");
    page.click(state, second);
    ASSERT_TRUE(state.job);
    // Rows are disabled while the read runs: another click starts nothing.
    auto running = state.job->channel;
    page.click(state, marked_picker_row(state, state.adapters[0]));
    EXPECT_EQ(state.job->channel, running);
    EXPECT_TRUE(page.drew("Reading the adapter and saving a backup..."));
    flow.finish_job();
    ASSERT_TRUE(state.loaded);
    EXPECT_EQ(state.loaded->entry.guid, state.adapters[1].guid);
    page.frame(state);
    EXPECT_TRUE(page.drew(second));
}

TEST_F(PageTest, DuplicateLinesAndTheNewUniqueButtons) {
    flow.add(custom_serial_image(), "Ethernet 5");
    flow.add(custom_serial_image(), "Ethernet 6");
    on_window_created(state);
    pick_adapter(state, state.adapters[0]);
    flow.finish_job();
    page.frames(state, 2);
    EXPECT_TRUE(page.drew("Same MAC as Ethernet 6."));
    EXPECT_TRUE(page.drew("Same USB serial as Ethernet 6."));

    state.random = scripted_random(std::make_shared<ScriptedRandom>(
        ScriptedRandom{{"000000123456", "0123456789ABCDEF"}}));
    page.click(state, "New unique MAC");
    EXPECT_EQ(state.mac_boxes[3] + state.mac_boxes[4] + state.mac_boxes[5], "123456");
    page.click(state, "New unique serial");
    EXPECT_EQ(state.serial_choice, kChoiceCustom);
    EXPECT_EQ(state.custom_serial, "123456789ABCDEF");
    page.click(state, std::string(kFollowMacAction));
    EXPECT_EQ(state.serial_choice, kChoiceFollowsMac);
    page.frame(state);
    EXPECT_FALSE(page.widget(std::string(kFollowMacAction))) << "offered only while the serial stays fixed";
}

// A press never waits for the first listing of the backups folder; a backup file the draw could
// not read is named beside the buttons.
TEST_F(PageTest, TheUniqueButtonsWaitForTheBackupListingAndNameUnreadableFiles) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    page.frames(state, 2);
    auto running = std::make_shared<BackupListingWorker>();
    state.backup_listing_worker = running;
    page.frame(state);
    for (const char* button : {"New unique MAC", "New unique serial"}) EXPECT_FALSE(page.enabled(state, button)) << button;

    std::ofstream(flow.folder / "0011223344AA.rtl8159.json") << "{";
    {
        std::lock_guard guard(running->lock);
        running->done = true;  // without a listing: the press lists the folder itself
    }
    page.frame(state);
    for (const char* button : {"New unique MAC", "New unique serial"}) EXPECT_TRUE(page.enabled(state, button)) << button;
    page.click(state, "New unique MAC");
    page.frame(state);
    EXPECT_TRUE(page.drew("1 backup file could not be read: 0011223344AA.rtl8159.json: Backup file is corrupt: " +
                          parse_backup("{").error() + ". Its values are not excluded."));
}

TEST_F(PageTest, AnInvalidBackupDisablesRestoreButNotTheFolder) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    state.loaded->backup = fail(std::string("Backup file is corrupt: the history does not end at the latest image."));
    page.frame(state);
    EXPECT_TRUE(page.drew("Problem: Backup file is corrupt: the history does not end at the latest image. Writing is "
                          "disabled."));
    EXPECT_TRUE(page.enabled(state, "Open backup folder")) << "the folder is where the problem can be looked at";
    EXPECT_FALSE(page.enabled(state, "Restore original..."));
    page.click(state, "Restore original...");
    EXPECT_FALSE(state.review);
    EXPECT_FALSE(state.notice);
    EXPECT_FALSE(state.error);
}

TEST_F(PageTest, RestoreOriginalOnAnUnchangedAdapterSaysSo) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    page.frame(state);
    page.click(state, "Restore original...");
    EXPECT_EQ(state.notice, "The adapter already has its original MAC and serial.");
    page.frame(state);
    EXPECT_TRUE(page.drew("The adapter already has its original MAC and serial."));
}

TEST_F(PageTest, RereadPromptReadsAgainOnlyWhileTheAdapterIsListed) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    set_reread_prompt(state, "The last read failed. Read the adapter again before another change.");
    auto adapters = state.adapters;
    state.adapters.clear();
    page.frame(state);
    EXPECT_TRUE(page.drew("The last read failed. Read the adapter again before another change."));
    page.click(state, "Read the adapter again");
    EXPECT_FALSE(state.job);
    state.adapters = adapters;
    page.frame(state);
    page.click(state, "Read the adapter again");
    ASSERT_TRUE(state.job);
    EXPECT_EQ(state.job->kind, JobKind::read);
    flow.finish_job();
    EXPECT_FALSE(state.loaded->reread_prompt);
}

TEST_F(PageTest, TheCutWriteNoticeKeepsWritingDisabledUntilItIsAcknowledged) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    const std::string notice = "The last write was cut off inside step 1 of 1.";
    state.loaded->cut_write = CutWrite{notice, flow.folder / "88C9B34A710E.rtl8159.journal.json"};
    page.frame(state);
    EXPECT_TRUE(page.drew(notice));
    EXPECT_FALSE(writing_allowed(state));
    page.click(state, "I have read this");
    EXPECT_FALSE(state.loaded->cut_write);
    EXPECT_TRUE(writing_allowed(state));
    page.frame(state);
    EXPECT_FALSE(page.drew(notice));
}

TEST_F(PageTest, AConfirmedChangeShowsItsRowAndTheGreenOutcome) {
    auto device = flow.add(aligned_image(), "Ethernet 5");
    change_mac_to_0f(flow, *device);
    page.frames(state, 2);
    EXPECT_TRUE(page.drew("Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F"));
    EXPECT_TRUE(page.drew("MAC 88:C9:B3:4A:71:0F"));
    EXPECT_TRUE(page.drew("1 recorded in the backup"));
    EXPECT_FALSE(page.drew("none recorded"));
    EXPECT_EQ(step_number(state), 6);
}

TEST_F(PageTest, ReplugFrame) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    state.replug = ReplugWait{.changed_guid = state.loaded->entry.guid, .expected_mac = "88C9B34A710E",
                              .expected_serial = std::nullopt, .unplugged_seen = false};
    page.frame(state);
    EXPECT_TRUE(page.drew(kReplugHeading));
    EXPECT_TRUE(page.drew("Waiting for the adapter to be unplugged..."));
    state.replug->unplugged_seen = true;
    page.frame(state);
    EXPECT_TRUE(page.drew("Waiting for the adapter to come back..."));
}

// The log line alone would sit inside the closed Details section: the answer to the close box
// is drawn with the progress bar, for as long as the close waits.
TEST_F(PageTest, ACloseDuringAWriteIsAnsweredBesideTheProgressBar) {
    flow.add(aligned_image(), "Ethernet 4");
    flow.start_and_read();
    state.mac_boxes[5] = "0F";
    open_review(state);
    state.confirm_ticked = true;
    write_now(state);
    ASSERT_TRUE(write_running(state));
    page.frame(state);
    EXPECT_FALSE(page.drew(kCloseAfterWrite)) << "nobody asked to close";

    EXPECT_FALSE(close_requested(state));
    page.frame(state);
    EXPECT_TRUE(page.drew(busy_text(JobKind::write)));
    EXPECT_EQ(std::ranges::count(page.recorder.texts, kCloseAfterWrite), 1) << "beside the bar; the details stay closed";

    wait_until_sent(*state.job->channel);
    frame_update(state);
    page.frame(state);
    EXPECT_FALSE(page.drew(kCloseAfterWrite)) << "the write has finished: the window closes";
}

TEST_F(PageTest, DetailsShowTheRecordsAndTheLogNewestFirst) {
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    page.frame(state);
    EXPECT_FALSE(page.drew(state.log.back()));  // closed at start
    page.click(state, "Details");
    page.frame(state);
    auto& texts = page.recorder.texts;
    auto newest = std::ranges::find(texts, state.log.back());
    auto oldest = std::ranges::find(texts, state.log.front());
    ASSERT_NE(newest, texts.end());
    ASSERT_NE(oldest, texts.end());
    EXPECT_LT(newest, oldest);
    EXPECT_TRUE(page.widget("Storage records"));
}

TEST(PracticePage, SimulationRowActsOnTheSimulatedMachine) {
    TempFolder temp;
    Practice practice = *start_practice(std::nullopt);
    practice.backup_folder = temp.path / "practice";
    AppState state = practice_app_state(practice, [] {});
    Headless page;
    page.options = PageOptions{.simulated = true, .simulation_row = [&] { draw_simulation_row(practice, state); }};
    page.frame(state);
    EXPECT_TRUE(page.drew("Simulated adapter"));
    page.click(state, "Unplug");
    EXPECT_FALSE(practice_plugged(practice));
    page.click(state, "Plug back in");
    EXPECT_TRUE(practice_plugged(practice));
    page.click(state, "Add a second adapter");
    EXPECT_EQ(practice.devices.size(), 2u);
    page.click(state, "Add a duplicate");
    ASSERT_EQ(practice.devices.size(), 3u);
    EXPECT_LE(page.widget("fail-dword")->x1, ImGui::GetIO().DisplaySize.x) << "the row fits the window";
    EXPECT_EQ(simulated_image(*practice.devices[2]), simulated_image(*practice.devices[0]));
}

}  // namespace
}  // namespace kelmora::ui
