// The editor's inputs: reset to the adapter, the request they make, values applied from notes.
#include "app/editor.hpp"
#include "app/loaded_fixture.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

Identity identity(int serial_index, std::optional<std::string> stored = std::nullopt) {
    Identity id;
    id.mac = "88C9B34A710E";
    id.serial_index = serial_index;
    id.stored_serial = std::move(stored);
    return id;
}

AppState loaded_with(Identity id) {
    AppState state;
    state.loaded = LoadedAdapter{};
    state.loaded->identity = std::move(id);
    reset_editor(state);
    return state;
}

}  // namespace

TEST(Editor, ResetFollowsTheAdaptersSerialSetting) {
    struct Case { const char* what; Identity id; int choice; const char* box; };
    const Case cases[] = {
        {"no serial", identity(0), kChoiceNoSerial, ""},
        {"follows the MAC", identity(7), kChoiceFollowsMac, ""},
        {"all zeros", identity(6, "000000000000000"), kChoiceZeros, "000000000000000"},
        {"custom", identity(6, "ABCDEF012345678"), kChoiceCustom, "ABCDEF012345678"},
        {"custom without a stored serial", identity(6), kKeepUnsupported, ""},
        {"custom with a short serial", identity(6, "ABC"), kKeepUnsupported, ""},
        {"unsupported source", identity(5), kKeepUnsupported, ""},
    };
    for (const auto& c : cases) {
        AppState state = loaded_with(c.id);
        EXPECT_EQ(state.serial_choice, c.choice) << c.what;
        EXPECT_EQ(state.serial_choice_at_load, c.choice) << c.what;
        EXPECT_EQ(state.custom_serial, c.box) << c.what;
        EXPECT_EQ(state.mac_boxes, (std::array<std::string, 6>{"88", "C9", "B3", "4A", "71", "0E"})) << c.what;
    }
}

TEST(Editor, RequestFromTheInputs) {
    struct Case {
        const char* what;
        Identity id;
        int choice;
        std::string box;
        bool entered;
        std::string want;  // serial part of the request, or the message
    };
    const Case cases[] = {
        {"follows", identity(7), kChoiceFollowsMac, "", false, "follows"},
        {"zeros", identity(7), kChoiceZeros, "", false, "custom 000000000000000"},
        {"none", identity(7), kChoiceNoSerial, "", false, "none"},
        {"keep the unsupported source", identity(5), kKeepUnsupported, "", false, "keep"},
        {"custom typed", identity(7), kChoiceCustom, "ABCDEF012345678", true, "custom ABCDEF012345678"},
        {"custom too short", identity(7), kChoiceCustom, "ABCDEF01234567", true, std::string(kEnterAllSerialDigits)},
        {"stored custom kept until typed", identity(6, "ABCDEF012345678"), kChoiceCustom, "", false,
         "custom ABCDEF012345678"},
        {"stored custom, box typed", identity(6, "ABCDEF012345678"), kChoiceCustom, "111111111111111", true,
         "custom 111111111111111"},
    };
    for (const auto& c : cases) {
        AppState state = loaded_with(c.id);
        state.serial_choice = c.choice;
        state.custom_serial = c.box;
        state.custom_entered = c.entered;
        auto request = editor_request(state);
        std::string got;
        if (!request) got = request.error();
        else if (request->custom_serial) got = "custom " + *request->custom_serial;
        else got = request->serial_follows_mac ? "follows" : request->serial_none ? "none" : "keep";
        EXPECT_EQ(got, c.want) << c.what;
        if (request) {
            EXPECT_EQ(request->mac, "88C9B34A710E") << c.what;
        }
    }
}

TEST(Editor, InvalidBoxesEndTheRequest) {
    AppState state = loaded_with(identity(7));
    state.mac_boxes[5] = "0";
    auto request = editor_request(state);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), "Fill all six boxes with 2 hex digits each.");
}

TEST(Editor, ApplyValue) {
    struct Case {
        const char* what;
        ValueKind kind;
        std::string text;
        int choice;
        std::string box;
        bool entered;
        bool advanced;
    };
    const Case cases[] = {
        {"none", ValueKind::Serial, "none", kChoiceNoSerial, "", false, false},
        {"zeros", ValueKind::Serial, "zeros", kChoiceZeros, "", false, false},
        {"follows", ValueKind::Serial, "follows MAC", kChoiceFollowsMac, "", false, false},
        {"custom", ValueKind::Serial, "custom 00388C9B34A710F", kChoiceCustom, "00388C9B34A710F", true, false},
        {"incomplete custom", ValueKind::Serial, "custom (incomplete)", kChoiceCustom, "", true, false},
        {"unsupported label", ValueKind::Serial, "unsupported source 05", kChoiceCustom, "", true, false},
        {"same maker", ValueKind::Mac, "88C9B34A7110", kChoiceFollowsMac, "", false, false},
        {"other maker", ValueKind::Mac, "02C9B34A7110", kChoiceFollowsMac, "", false, true},
    };
    for (const auto& c : cases) {
        AppState state = loaded_with(identity(7));
        apply_value(state, c.kind, c.text);
        EXPECT_EQ(state.serial_choice, c.choice) << c.what;
        EXPECT_EQ(state.custom_serial, c.box) << c.what;
        EXPECT_EQ(state.custom_entered, c.entered) << c.what;
        EXPECT_EQ(state.advanced, c.advanced) << c.what;
        if (c.kind == ValueKind::Mac) {
            EXPECT_EQ(state.mac_boxes[0] + state.mac_boxes[5], c.text.substr(0, 2) + "10") << c.what;
        }
    }
}

TEST(Editor, BackToSafeRestoresTheMakerAndTheSerialChoice) {
    AppState state = loaded_with(identity(7));
    set_advanced(state, true);
    state.mac_boxes[0] = "02";
    state.mac_boxes[5] = "0F";
    state.serial_choice = kChoiceNoSerial;
    set_advanced(state, false);
    EXPECT_EQ(state.mac_boxes, (std::array<std::string, 6>{"88", "C9", "B3", "4A", "71", "0F"}));
    EXPECT_EQ(state.serial_choice, kChoiceFollowsMac);
    EXPECT_FALSE(state.advanced);
}

TEST(Editor, TheRememberedChangeIsPlannedAgainOnlyWhenTheRequestOrImageChanges) {
    AppState state = loaded_state(synthetic_image());
    state.mac_boxes[5] = "0F";
    const auto* first = &remembered_editor_change(state);
    ASSERT_TRUE(*first);
    auto memo = state.editor_change_memo;
    remembered_editor_change(state);
    EXPECT_EQ(state.editor_change_memo, memo) << "same inputs: not planned again";
    state.mac_boxes[5] = "10";
    const auto& second = remembered_editor_change(state);
    EXPECT_NE(state.editor_change_memo, memo);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->steps.back().after.mac, "88C9B34A7110");
    memo = state.editor_change_memo;
    state.loaded->image[0x400] = 0x00;  // another image, same request
    remembered_editor_change(state);
    EXPECT_NE(state.editor_change_memo, memo) << "another image: planned again";
    EXPECT_EQ(state.editor_change_memo->image, state.loaded->image);
}
