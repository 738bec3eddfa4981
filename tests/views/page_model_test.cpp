#include "views/page_model.hpp"
#include "app/window_setup.hpp"
#include "app/flow_fixture.hpp"
#include "image/synthetic_image.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

Event event(std::string utc, std::string kind, std::string mac, std::string setting) {
    Event e;
    e.utc = std::move(utc);
    e.kind = std::move(kind);
    e.mac_after = std::move(mac);
    e.serial_setting_after = std::move(setting);
    return e;
}

}  // namespace

TEST(PageModel, StepPillsByStep) {
    struct Case { int i; int step; Rgba fill; Rgba outline; Rgba text; bool check; };
    const Case cases[] = {
        {1, 2, {14, 38, 22, 51}, {42, 114, 66, 153}, kGreen, true},
        {2, 2, {32, 56, 84, 89}, kBlue, kWhite, false},
        {3, 2, {0, 0, 0, 0}, kDarkGrey, kGrey, false},
        {5, 6, {14, 38, 22, 51}, {42, 114, 66, 153}, kGreen, true},  // all done after the confirmation
        {1, 1, {32, 56, 84, 89}, kBlue, kWhite, false},
    };
    for (const auto& c : cases) {
        PillLook look = step_pill(c.i, c.step);
        EXPECT_EQ(look.fill, c.fill) << c.i << " at " << c.step;
        EXPECT_EQ(look.outline, c.outline) << c.i << " at " << c.step;
        EXPECT_EQ(look.text, c.text) << c.i << " at " << c.step;
        EXPECT_EQ(look.check, c.check) << c.i << " at " << c.step;
    }
    EXPECT_EQ(step_pill(5, 1).label, "5  Unplug + replug");
}

TEST(PageModel, BadgesAndTheirFill) {
    EXPECT_EQ(adapter_count_badge(0).text, "0 adapters plugged in");
    EXPECT_EQ(adapter_count_badge(0).colour, kGrey);
    EXPECT_EQ(adapter_count_badge(1).text, "1 adapter plugged in");
    EXPECT_EQ(adapter_count_badge(1).colour, kBlue);
    EXPECT_EQ(adapter_count_badge(3).text, "3 adapters plugged in");
    EXPECT_EQ(administrator_badge(false).text, "Not administrator");
    EXPECT_EQ(administrator_badge(false).colour, kRed);
    EXPECT_EQ(with_opacity(kBlue, kBadgeFillOpacity), (Rgba{16, 29, 43, 46}));
    EXPECT_EQ(brightened(Rgba{32, 32, 32, 255}, 1.6f), (Rgba{51, 51, 51, 255}));
}

TEST(PageModel, EqualHeightPaddingAndNaturalHeights) {
    struct Case { std::optional<float> own_last; float taller; float want; };
    const Case cases[] = {
        {std::nullopt, 500.0f, 8},         // own height not measured yet
        {400.0f, 400.0f, 8},               // the taller card (or a lone one) is not padded
        {400.0f, 520.25f, 128.25f},        // padded to the taller partner
        {300.0f, 400.0f, 108.0f},          // shrunk below its own natural height: padded back to it
        {400.0f, 400.01f, 8.0f},           // rounded to 1/32 point
        {400.0f, 400.02f, 8.03125f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(card_row_padding(c.own_last, c.taller), c.want)
            << c.own_last.value_or(-1) << " beside " << c.taller;

    EXPECT_TRUE(store_natural_height(std::nullopt, 300));
    EXPECT_TRUE(store_natural_height(300.0f, 300.6f));
    EXPECT_FALSE(store_natural_height(300.0f, 300.5f));
    EXPECT_FALSE(store_natural_height(300.0f, 200.0f));  // never shrinks
}

TEST(PageModel, WindowHeightFit) {
    EXPECT_FALSE(height_fit_due(1, true, false));
    EXPECT_FALSE(height_fit_due(5, false, false));
    EXPECT_TRUE(height_fit_due(2, true, false));
    EXPECT_TRUE(height_fit_due(2, false, true));
    EXPECT_FLOAT_EQ(fitted_window_height(500, 1000.0f), 700);
    EXPECT_FLOAT_EQ(fitted_window_height(800, 1000.0f), 824);
    EXPECT_FLOAT_EQ(fitted_window_height(2000, 1000.0f), 920);
    EXPECT_FLOAT_EQ(fitted_window_height(2000, 600.0f), 700);
    EXPECT_FLOAT_EQ(fitted_window_height(2000, std::nullopt), 1104);
}

TEST(PageModel, ChangeDates) {
    EXPECT_EQ(change_date_text("2026-11-10T09:47:45Z"), "2026-11-10 09:47 UTC");
    EXPECT_EQ(change_date_text("2026-11-10"), "2026-11-10");
    EXPECT_EQ(change_date_text("2026-11-10T09:4\xC3\xA9Z"), "2026-11-10T09:4\xC3\xA9Z");  // byte 16 inside a character
}

TEST(PageModel, RecentChanges) {
    std::vector<Event> history = {
        event("2026-11-09T16:41:20Z", "read", "88C9B34A710E", "Follows the MAC"),
        event("2026-11-10T09:47:45Z", "write", "88C9B34A710F", "Follows the MAC"),
        event("2026-11-11T10:00:00Z", "kill", "88C9B34A710E", "Follows the MAC"),
        event("2026-11-12T11:00:00Z", "read", "88C9B34A710E", "Follows the MAC"),  // nothing changed: no row
        event("2026-11-13T12:00:00Z", "write", "88C9B34A7111", "Custom stored serial"),
        event("2026-11-14T13:00:00Z", "read", "88C9B34A7111", "No serial"),
    };
    auto rows = recent_changes(history);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].change, "serial " + serial_label_display("No serial") + " (found on read)");
    EXPECT_EQ(rows[1].change, "MAC 88:C9:B3:4A:71:11, serial " + serial_label_display("Custom stored serial"));
    EXPECT_EQ(rows[1].date, "2026-11-13 12:00 UTC");
    EXPECT_EQ(rows[2].change, "MAC 88:C9:B3:4A:71:0E (switch-back)");
    EXPECT_EQ(rows[3], (RecentChange{"2026-11-10 09:47 UTC", "MAC 88:C9:B3:4A:71:0F"}));

    std::vector<Event> seven{history[0]};
    for (int i = 0; i < 7; ++i)
        seven.push_back(event(fmt::format("2026-12-0{}T00:00:00Z", i + 1), "write", fmt::format("88C9B34A71{:02X}", i),
                              "Follows the MAC"));
    rows = recent_changes(seven);
    ASSERT_EQ(rows.size(), kRecentChangeSlots);
    EXPECT_EQ(rows.front().date, "2026-12-07 00:00 UTC");
    EXPECT_TRUE(recent_changes({history[0]}).empty());
}

TEST(PageModel, LogShowsTheNewest200NewestFirst) {
    std::vector<std::string> log;
    for (int i = 0; i < 250; ++i) log.push_back(std::to_string(i));
    auto shown = log_lines_shown(log);
    ASSERT_EQ(shown.size(), 200u);
    EXPECT_EQ(shown.front(), "249");
    EXPECT_EQ(shown.back(), "50");
}

TEST(PageModel, StorageFiguresOfTheSyntheticImage) {
    auto stream = parse_stream(synthetic_image());
    ASSERT_TRUE(stream);
    StorageFigures figures = storage_figures(*stream);
    EXPECT_EQ(figures.free_text, "1253 bytes free");
    EXPECT_EQ(figures.total_text, "of 1288");
    EXPECT_FLOAT_EQ(figures.used_fraction, 35.0f / 1288.0f);
}

TEST(PageModel, FactsAndBackupOfALoadedAdapter) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    LoadedAdapter& loaded = *flow.state.loaded;
    auto facts = adapter_facts(loaded);
    ASSERT_EQ(facts.size(), 5u);
    EXPECT_EQ(facts[1], (std::pair<std::string, std::string>{"MAC", "88:C9:B3:4A:71:0E"}));
    EXPECT_EQ(facts[2].second, "000388C9B34A710E");
    EXPECT_EQ(facts[3].second, "Follows the MAC");
    EXPECT_EQ(facts[4].second, "88:C9:B3:4A:71:0E");
    EXPECT_EQ(writes_text(loaded), "0 recorded in the backup");
    EXPECT_TRUE(backup_line(loaded).ok);
    EXPECT_EQ(backup_line(loaded).text, "88C9B34A710E.rtl8159.json");

    loaded.entry.instance_suffix = "6&2F8A1B3C&0&21";  // made up by Windows: no serial reported
    EXPECT_EQ(adapter_facts(loaded)[2].second, "none");
    loaded.backup = fail(std::string("Backup file is corrupt."));
    EXPECT_EQ(backup_line(loaded).text, "Problem: Backup file is corrupt. Writing is disabled.");
    EXPECT_EQ(writes_text(loaded), "0 recorded in the backup");
    EXPECT_EQ(maker_part(flow.state), "88:C9:B3");
}

TEST(PageModel, WritesCountWritesAndSwitchBacksOnly) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 5");
    change_mac_to_0f(flow, *device);
    EXPECT_EQ(writes_text(*flow.state.loaded), "1 recorded in the backup");
    auto rows = recent_changes(backup_history(*flow.state.loaded));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].change, "MAC 88:C9:B3:4A:71:0F");
}

TEST(PageModel, RereadPromptButton) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    EXPECT_FALSE(reread_button(flow.state));
    set_reread_prompt(flow.state, "The last read failed. Read the adapter again before another change.");
    auto button = reread_button(flow.state);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->label, "Read the adapter again");
    EXPECT_TRUE(button->enabled);
    flow.state.adapters.clear();  // unplugged: nothing to read again
    EXPECT_FALSE(reread_button(flow.state)->enabled);
}

// Each line that keeps writing disabled until the adapter is read again is shown on its own.
TEST(PageModel, RereadLinesNameEachReason) {
    const std::string disagreement = "Writing is disabled because the adapter's identity does not agree: storage MAC "
                                     "88:C9:B3:4A:71:0E, chip register D000 MAC 88:C9:B3:4A:71:0F.";
    const std::string prompt = "The last read failed. Read the adapter again before another change.";
    struct Case {
        bool disagrees, prompted;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {false, false, {}},
        {true, false, {disagreement}},
        {false, true, {prompt}},
        {true, true, {disagreement, prompt}},
    };
    for (const auto& c : cases) {
        Flow flow;
        flow.add(synthetic_image(), "Ethernet 5");
        flow.start_and_read();
        if (c.disagrees) flow.state.loaded->identity_disagreement = disagreement;
        if (c.prompted) set_reread_prompt(flow.state, prompt);
        auto button = reread_button(flow.state);
        EXPECT_EQ(button ? button->lines : std::vector<std::string>{}, c.want) << c.disagrees << c.prompted;
        if (button) {
            EXPECT_EQ(button->label, "Read the adapter again");
        }
    }
}

// A kept write journal keeps writing disabled: its reason is in the error line when the read
// finds it, and beside the read-again button once the error line shows something else.
TEST(PageModel, AKeptJournalStaysNamedAfterTheErrorLineMovesOn) {
    const std::string problem = "The write journal x cannot be used: it is not valid JSON. It is left as it is.";
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 5");
    flow.start_and_read();
    flow.state.loaded->journal_problem = problem;
    flow.state.error = problem;
    EXPECT_FALSE(reread_button(flow.state)) << "told once, in the error line";
    flow.state.error = "Another failure.";
    ASSERT_TRUE(reread_button(flow.state));
    EXPECT_EQ(reread_button(flow.state)->lines, std::vector<std::string>{problem});
    flow.state.error.reset();
    EXPECT_EQ(reread_button(flow.state)->lines, std::vector<std::string>{problem});
}

TEST(PageModel, AdapterChoice) {
    Flow flow;
    EXPECT_EQ(adapter_choice(flow.state), AdapterChoice::no_adapter_text);
    flow.add(synthetic_image(), "Ethernet 5");
    flow.add(aligned_image(), "Ethernet 6");
    poll_adapters(flow.state, true);
    EXPECT_EQ(adapter_choice(flow.state), AdapterChoice::picker);
    EXPECT_EQ(picker_row(flow.state.adapters[0]), "Ethernet 5    88:C9:B3:4A:71:0E");
}

TEST(WindowSetup, AMalformedUnlockSettingOpensNoDeviceAndIsNeverEchoed) {
    Flow flow;
    flow.add(synthetic_image(), "Ethernet 5");
    const std::string secret = "12345678ZZ";
    AppState state = window_app_state(std::move(flow.state), secret);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->find(secret), std::string::npos);
    EXPECT_FALSE(state.platform.open_adapter_device("{any}"));
    on_window_created(state);
    ASSERT_TRUE(state.job);
    wait_until_sent(*state.job->channel);
    frame_update(state);
    EXPECT_FALSE(state.loaded);
    ASSERT_TRUE(state.error);
    for (const auto& line : state.log) EXPECT_EQ(line.find(secret), std::string::npos) << line;

    AppState good = window_app_state(new_app_state(Platform{}, steady_clock(), "b", {}), "0A0B0C0D");
    EXPECT_FALSE(good.error);
    EXPECT_EQ(good.platform.unlock_payload, (UnlockPayload{0x0A, 0x0B, 0x0C, 0x0D}));
}
