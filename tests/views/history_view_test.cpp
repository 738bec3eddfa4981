// The History card: rows with their status, "Use this", placement and scrolling.
#include "views/history_view.hpp"
#include "app/editor.hpp"
#include "app/flow_fixture.hpp"
#include "app/loaded_fixture.hpp"
#include "planning/plan_cost.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

std::string row_text(const HistoryRowView& row) {
    return fmt::format("{} | {} | {} | {}", row.value, row.first_seen, row.status.text, row.can_use ? "Use this" : "-");
}

}  // namespace

TEST(HistoryView, StatusLooks) {
    struct Case { RowStatus status; ToneText want; const char* hover; };
    const Case cases[] = {
        {{RowState::Current, {}, false, 0}, {"current", Tone::Green}, "This is the value the adapter uses now."},
        {{RowState::SwitchBack, {0x28}, false, 0}, {"free switch-back", Tone::Blue},
         "Used before. Going back costs no space: the newer entries are set to zero."},
        {{RowState::NeedsEntry, {}, true, 9}, {"new entry: 9 bytes", Tone::Grey},
         "Used before, but going back needs a new entry of 9 bytes."},
        {{RowState::NeedsEntry, {}, false, 0}, {"does not fit", Tone::Red},
         "Used before, but going back needs more space than is left."},
    };
    for (const auto& c : cases) {
        HistoryRow row{"88C9B34A710E", c.status, false};
        auto views = history_row_views(std::span(&row, 1), ValueKind::Mac, nullptr);
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].status, c.want);
        EXPECT_EQ(views[0].hover, c.hover);
        EXPECT_EQ(views[0].value, "88:C9:B3:4A:71:0E");
        EXPECT_EQ(views[0].first_seen, "before this app");
        EXPECT_EQ(views[0].can_use, c.status.state != RowState::Current);
    }
}

TEST(HistoryView, AfterAChangeTheOldMacIsAFreeSwitchBack) {
    Flow flow;
    auto device = flow.add(aligned_image(), "Ethernet 4");
    change_mac_to_0f(flow, *device);
    const LoadedAdapter& loaded = *flow.state.loaded;
    const LoadedBackup* backup = loaded_backup(flow.state);
    ASSERT_TRUE(backup);
    std::string written_on = backup->file.history.back().utc.substr(0, 10);

    auto macs = history_row_views(loaded.mac_rows, ValueKind::Mac, backup);
    ASSERT_EQ(macs.size(), 2u);
    EXPECT_EQ(row_text(macs[0]), "88:C9:B3:4A:71:0F | " + written_on + " | current | -");
    EXPECT_EQ(row_text(macs[1]), "88:C9:B3:4A:71:0E | factory | free switch-back | Use this");
    auto serials = history_row_views(loaded.serial_rows, ValueKind::Serial, backup);
    ASSERT_EQ(serials.size(), 1u);
    EXPECT_EQ(row_text(serials[0]), "follows MAC | factory | current | -");

    use_history_value(flow.state, {ValueKind::Mac, macs[1].pick});
    auto proposal = plan_editor_change(flow.state);
    ASSERT_TRUE(proposal) << proposal.error();
    ASSERT_EQ(proposal->steps.size(), 1u);
    EXPECT_FALSE(proposal->steps[0].requests.kill.empty()) << "a free switch-back";
    EXPECT_EQ(plan_cost_line(proposal->steps), "Costs 0 bytes (free switch-back), 1244 left");
}

TEST(HistoryView, Layout) {
    struct Case { float width; size_t macs; size_t serials; bool side_by_side; bool scrolled; };
    const Case cases[] = {
        {800, 8, 0, false, false},
        {800, 9, 0, false, true},
        {800, 5, 4, false, true},   // stacked: the counts add up
        {1000, 5, 8, true, false},  // side by side: the larger count
        {900, 9, 1, true, true},
        {899.5f, 4, 4, false, false},
    };
    for (const auto& c : cases) {
        HistoryLayout layout = history_layout(c.width, c.macs, c.serials);
        EXPECT_EQ(layout.side_by_side, c.side_by_side) << c.width << " " << c.macs << " " << c.serials;
        EXPECT_EQ(layout.scrolled, c.scrolled) << c.width << " " << c.macs << " " << c.serials;
    }
}

TEST(HistoryView, MoreHint) {
    struct Case { float hidden; const char* want; };
    const Case cases[] = {{0, ""}, {1, ""}, {1.5f, "1 more, scroll"}, {28, "1 more, scroll"},
                          {28.5f, "2 more, scroll"}, {84, "3 more, scroll"}};
    for (const auto& c : cases) EXPECT_EQ(history_more_hint(c.hidden).value_or(""), c.want) << c.hidden;
}

TEST(HistoryView, ColumnsAndStripes) {
    auto widths = history_column_widths(1016);
    EXPECT_FLOAT_EQ(widths[0], 340);
    EXPECT_FLOAT_EQ(widths[1], 220);
    EXPECT_FLOAT_EQ(widths[2], 270);
    EXPECT_FLOAT_EQ(widths[3], 170);
    EXPECT_TRUE(history_row_highlighted(0));
    EXPECT_FALSE(history_row_highlighted(1));
    EXPECT_TRUE(history_row_highlighted(2));
}
