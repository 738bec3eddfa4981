// What the Change card shows for the editor's inputs, and how typing into its boxes acts.
#include "views/change_view.hpp"
#include "app/editor.hpp"
#include "backup_fixtures.hpp"
#include "app/flow_fixture.hpp"
#include "app/loaded_fixture.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

std::string rows_text(const std::vector<IdentityRow>& rows) {
    std::string out;
    for (const auto& row : rows) out += row.label + " " + row.now + (row.changes ? " -> " + row.after : " stays") + "\n";
    return out;
}

// The All zeros row's tags about an earlier zeros serial.
std::string stored_tags(const ChangeView& view) {
    std::string out;
    for (const auto& row : view.serial_rows)
        if (row.choice == kChoiceZeros)
            for (const auto& tag : row.tags)
                if (tag != "will change") out += "[" + tag + "]";
    return out;
}

}  // namespace

TEST(ChangeView, NewMacOnTheSyntheticImage) {
    AppState state = loaded_state(synthetic_image());
    EXPECT_TRUE(type_mac_box(state, 4, "71") == false) << "an unchanged box does not move the focus";
    EXPECT_FALSE(type_mac_box(state, 5, "0f")) << "the last box keeps the focus";
    ChangeView view = change_view(state, true);
    EXPECT_EQ(view.maker, "88:C9:B3");
    EXPECT_FALSE(view.advanced_on_adapter);
    EXPECT_EQ(view.box_line, (ToneText{"The maker part (first 3 bytes) is fixed in Safe. Use Advanced to change it.",
                                       Tone::Weak}));
    EXPECT_FALSE(view.result_message);
    EXPECT_EQ(rows_text(view.result_rows),
              "MAC 88:C9:B3:4A:71:0E -> 88:C9:B3:4A:71:0F\nSerial 000388C9B34A710E -> 000388C9B34A710F\n");
    EXPECT_EQ(view.cost_line, "Costs 4 bytes, 1249 left");
    EXPECT_TRUE(view.review_enabled);
    EXPECT_FALSE(change_view(state, false).review_enabled) << "only while writing is allowed";
    EXPECT_TRUE(view.notes.empty());
    EXPECT_EQ(view.left_behind, "Going back to \"88:C9:B3:4A:71:0E\" later costs 4 bytes.");
    EXPECT_EQ(view.more_notes, 0);
    EXPECT_FALSE(view.no_notes);
    EXPECT_EQ(view.serial_rows[0].value, "000388C9B34A710F");
}

TEST(ChangeView, ResultPanelStates) {
    struct Case {
        const char* what;
        int box;
        const char* text;
        int choice;
        const char* custom;
        ToneText message;  // empty text: a proposal
        const char* cost;
        bool review;
    };
    const Case cases[] = {
        {"nothing to change", 5, "0E", kChoiceFollowsMac, "", {}, "Nothing to change", false},
        {"unfinished box", 5, "0", kChoiceFollowsMac, "", {"Finish the boxes above to see the result.", Tone::Weak}, "",
         false},
        {"14 serial digits", 5, "0E", kChoiceCustom, "ABCDEF01234567",
         {"Enter all 15 serial characters (0-9, A-F).", Tone::Red}, "", false},
        {"multicast MAC, told under the boxes", 0, "01", kChoiceFollowsMac, "",
         {"Finish the boxes above to see the result.", Tone::Weak}, "", false},
        {"custom serial", 5, "0E", kChoiceCustom, "ABCDEF012345678", {}, "Costs 25 bytes, 1228 left", true},
    };
    for (const auto& c : cases) {
        AppState state = loaded_state(synthetic_image());
        set_advanced(state, true);
        state.mac_boxes[size_t(c.box)] = c.text;
        state.serial_choice = c.choice;
        state.custom_serial = c.custom;
        state.custom_entered = true;
        ChangeView view = change_view(state, true);
        EXPECT_EQ(view.result_message.value_or(ToneText{}), c.message) << c.what;
        EXPECT_EQ(view.cost_line, c.cost) << c.what;
        EXPECT_EQ(view.review_enabled, c.review) << c.what;
    }
}

TEST(ChangeView, LineUnderTheBoxes) {
    struct Case { const char* what; bool advanced; const char* first; const char* last; ToneText want; };
    const Case cases[] = {
        {"safe", false, "88", "0F",
         {"The maker part (first 3 bytes) is fixed in Safe. Use Advanced to change it.", Tone::Weak}},
        {"advanced, same maker", true, "88", "0F", {"All six bytes can be changed in Advanced.", Tone::Weak}},
        {"advanced, new maker", true, "02", "0E",
         {"Maker part changed: the adapter will no longer show the 88:C9:B3 maker.", Tone::Amber}},
        {"empty box", true, "", "0E", {"Fill all six boxes with 2 hex digits each.", Tone::Red}},
    };
    for (const auto& c : cases) {
        AppState state = loaded_state(synthetic_image());
        set_advanced(state, c.advanced);
        state.mac_boxes[0] = c.first;
        state.mac_boxes[5] = c.last;
        EXPECT_EQ(change_view(state, true).box_line, c.want) << c.what;
    }
}

TEST(ChangeView, SerialRowsMarksAndTags) {
    EfuseDump custom = appended(synthetic_image(), custom_request("88C9B34A710E", "ABCDEF012345678"));
    EfuseDump zeros_used = appended(appended(aligned_image(), custom_request("88C9B34A710E", "000000000000000")),
                                    mac_request("88C9B34A710F"));
    EfuseDump zeros_free = appended(aligned_image(), custom_request("88C9B34A710E", "000000000000000"));
    zeros_free = appended(zeros_free, PlanRequest{std::nullopt, std::nullopt, true, false});
    struct Case {
        const char* what;
        EfuseDump image;
        int choice;          // -1: as loaded
        const char* typed;   // into the custom box, or null
        int at_load;
        std::string zeros_tags;
        std::string selected_tags;
    };
    const Case cases[] = {
        {"as loaded", synthetic_image(), -1, nullptr, kChoiceFollowsMac, "", ""},
        {"another choice", synthetic_image(), kChoiceNoSerial, nullptr, kChoiceFollowsMac, "", "[will change]"},
        {"custom kept", custom, -1, nullptr, kChoiceCustom, "", ""},
        {"custom retyped", custom, -1, "111111111111111", kChoiceCustom, "", "[will change]"},
        {"custom typed the same", custom, -1, "ABCDEF012345678", kChoiceCustom, "", ""},
        {"zeros used before", zeros_used, kChoiceFollowsMac, nullptr, kChoiceZeros, "[stored]", "[will change]"},
        {"zeros can come back", zeros_free, -1, nullptr, kChoiceFollowsMac, "[stored, free]", ""},
    };
    for (const auto& c : cases) {
        AppState state = loaded_state(c.image);
        if (c.choice >= 0) choose_serial(state, c.choice);
        if (c.typed) type_custom_serial(state, c.typed);
        ChangeView view = change_view(state, true);
        int on_adapter = 0, selected = 0;
        for (const auto& row : view.serial_rows) {
            if (row.on_adapter) {
                ++on_adapter;
                EXPECT_EQ(row.choice, c.at_load) << c.what;
            }
            if (row.selected) {
                ++selected;
                EXPECT_EQ(row.choice, c.choice >= 0 ? c.choice : c.at_load) << c.what;
                std::string tags;
                for (const auto& tag : row.tags)
                    if (tag == "will change") tags += "[" + tag + "]";
                EXPECT_EQ(tags, c.selected_tags) << c.what;
            }
        }
        EXPECT_EQ(on_adapter, 1) << c.what;
        EXPECT_EQ(selected, 1) << c.what;
        EXPECT_EQ(stored_tags(view), c.zeros_tags) << c.what;
    }
}

TEST(ChangeView, UnsupportedSerialSource) {
    AppState state = loaded_state(backup_fixtures::with_bytes(synthetic_image(), 0x23, {0x40, 0xC0, 0x12, 0x05}));
    EXPECT_EQ(state.serial_choice, kKeepUnsupported);
    state.mac_boxes[5] = "0F";
    ChangeView view = change_view(state, true);
    EXPECT_EQ(view.unsupported_source,
              "The current serial source is not supported by this tool. It is kept unless you pick another option.");
    std::vector<std::string> labels;
    for (const auto& row : view.serial_rows) {
        labels.push_back(row.label);
        EXPECT_FALSE(row.on_adapter) << row.label;
        EXPECT_FALSE(row.selected) << row.label;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Follows the MAC", "All zeros", "No serial", "Custom"}));
    EXPECT_EQ(view.result_message,
              (ToneText{"Serial source is not qualified; explicitly request a supported serial mode", Tone::Red}));
    EXPECT_FALSE(view.review_enabled);
}

TEST(ChangeView, NotesCount) {
    // A custom serial adapter changing its MAC: the pairing note, plus the left-behind text.
    EfuseDump custom = appended(aligned_image(), custom_request("88C9B34A710E", "ABCDEF012345678"));
    AppState state = loaded_state(custom);
    state.mac_boxes[5] = "0F";
    ChangeView view = change_view(state, true);
    ASSERT_EQ(view.notes.size(), 1u);
    EXPECT_EQ(view.left_behind, "Switching back to \"88:C9:B3:4A:71:0E\" later stays free.");
    EXPECT_EQ(view.more_notes, 1);
    EXPECT_FALSE(view.no_notes);

    // Going back to follows-MAC leaves the custom serial behind: no pairing note, one left-behind text.
    state.mac_boxes[5] = "0E";
    choose_serial(state, kChoiceFollowsMac);
    view = change_view(state, true);
    EXPECT_TRUE(view.notes.empty());
    ASSERT_TRUE(view.left_behind);
    EXPECT_EQ(view.more_notes, 0);
    EXPECT_FALSE(view.no_notes);
}

TEST(ChangeView, TypingIntoTheBoxes) {
    struct Case { size_t box; const char* typed; const char* want; bool focus_moves; };
    const Case cases[] = {
        {3, "4a", "4A", false},   // the box already held 4A
        {3, "5b", "5B", true},
        {3, "5", "5", false},
        {3, "x5-z", "5", false},
        {3, "123", "12", true},
        {5, "0f", "0F", false},  // the last box
        {6, "00", "", false},    // no such box
    };
    for (const auto& c : cases) {
        AppState state = loaded_state(synthetic_image());
        EXPECT_EQ(type_mac_box(state, c.box, c.typed), c.focus_moves) << c.typed;
        if (c.box < 6) {
            EXPECT_EQ(state.mac_boxes[c.box], c.want) << c.typed;
        }
    }

    AppState state = loaded_state(synthetic_image());
    type_custom_serial(state, "ab-cd ef0123456789");
    EXPECT_EQ(state.custom_serial, "ABCDEF012345678");
    EXPECT_EQ(state.serial_choice, kChoiceCustom);
    EXPECT_TRUE(state.custom_entered);
}

TEST(ChangeView, RememberedUntilAnInputChanges) {
    EfuseDump custom = appended(synthetic_image(), custom_request("88C9B34A710E", "ABCDEF012345678"));
    AppState state = loaded_state(custom);
    EXPECT_EQ(remembered_change_view(state, true).cost_line, "Nothing to change");
    auto memo = state.change_view_memo;
    remembered_change_view(state, true);
    EXPECT_EQ(state.change_view_memo, memo) << "nothing changed, nothing planned again";

    state.mac_boxes[5] = "0F";
    const ChangeView& changed = remembered_change_view(state, true);
    EXPECT_EQ(changed.cost_line, "Costs 4 bytes, 1224 left");
    ASSERT_EQ(changed.notes.size(), 1u);
    EXPECT_TRUE(changed.review_enabled);
    EXPECT_FALSE(remembered_change_view(state, false).review_enabled) << "the writing flag is an input";

    state.dismissed_notes.push_back(remembered_change_view(state, false).notes[0].text);
    EXPECT_TRUE(remembered_change_view(state, false).notes.empty());

    AppState other = loaded_state(synthetic_image());
    other.mac_boxes = state.mac_boxes;
    other.dismissed_notes = state.dismissed_notes;
    other.change_view_memo = state.change_view_memo;
    EXPECT_EQ(remembered_change_view(other, false).cost_line, "Costs 4 bytes, 1249 left") << "another image";
}
