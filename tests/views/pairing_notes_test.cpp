// The editor's notes about MAC and serial going together, and what their buttons cost and do.
#include "app/editor.hpp"
#include "views/pairing_notes.hpp"
#include "app/flow_fixture.hpp"
#include "app/loaded_fixture.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

constexpr const char* kCustom = "ABCDEF012345678";

std::string notes_text(const std::vector<PairingNote>& notes) {
    std::string out;
    for (const auto& note : notes) {
        out += note.text;
        for (const auto& action : note.actions) out += " [" + action.label + "]";
        out += "\n";
    }
    return out;
}

void set_mac(AppState& state, std::string_view mac) {
    for (size_t i = 0; i < 6; ++i) state.mac_boxes[i] = std::string(mac.substr(2 * i, 2));
}

}  // namespace

TEST(CostText, NamesTheCheapestWay) {
    EfuseDump changed = appended(aligned_image(), mac_request("88C9B34A710F"));
    struct Case { const char* what; EfuseDump image; std::string mac; std::string serial; std::string want; };
    const Case cases[] = {
        {"append", synthetic_image(), "88C9B34A710F", "follows MAC", "Go, costs 4 bytes"},
        {"custom serial", synthetic_image(), "88C9B34A710E", std::string("custom ") + kCustom, "Go, costs 25 bytes"},
        {"free switch-back", changed, "88C9B34A710E", "follows MAC", "Go, costs 0 bytes (free switch-back)"},
        {"two steps", changed, "88C9B34A710E", std::string("custom ") + kCustom, "Go, costs 25 bytes in 2 steps"},
        {"planner refuses", synthetic_image(), "01005E000001", "follows MAC", "Go, not possible"},
        {"unsupported label", synthetic_image(), "88C9B34A710F", "unsupported source 05",
         "This serial setting is not supported."},
    };
    for (const auto& c : cases) EXPECT_EQ(cost_text(c.image, "Go", c.mac, c.serial), c.want) << c.what;
}

TEST(PairingNotes, FromTheInputs) {
    EfuseDump custom = appended(synthetic_image(), custom_request("88C9B34A710E", kCustom));
    EfuseDump no_serial = appended(synthetic_image(), PlanRequest{"88C9B34A710E", std::nullopt, false, true});
    struct Case {
        const char* what;
        EfuseDump image;
        const char* mac;
        int choice;
        std::string box;
        std::string want;
    };
    const Case cases[] = {
        {"nothing changes", synthetic_image(), "88C9B34A710E", kChoiceFollowsMac, "", ""},
        {"serial follows the new MAC", synthetic_image(), "88C9B34A710F", kChoiceFollowsMac, "", ""},
        {"no serial stays no serial", no_serial, "88C9B34A710F", kChoiceNoSerial, "", ""},
        {"all zeros chosen", synthetic_image(), "88C9B34A710E", kChoiceZeros, "", ""},
        {"custom serial stays with a new MAC", custom, "88C9B34A710F", kChoiceCustom, "",
         "The USB serial stays custom ABCDEF012345678. It will not match the new MAC."
         " [Match the MAC (manufacturer default), costs 4 bytes in 2 steps] [Keep custom ABCDEF012345678]\n"},
        {"serial of another MAC", synthetic_image(), "88C9B34A710E", kChoiceCustom, "00388C9B34A710F",
         "This serial belongs to MAC 88:C9:B3:4A:71:0F."
         " [Also set the MAC to 88:C9:B3:4A:71:0F, costs 29 bytes]"
         " [Use follows-MAC instead, costs 0 bytes]\n"},
        {"serial of this MAC", synthetic_image(), "88C9B34A710F", kChoiceCustom, "00388C9B34A710F",
         "This serial belongs to MAC 88:C9:B3:4A:71:0F.\n"},
        {"incomplete custom serial", synthetic_image(), "88C9B34A710E", kChoiceCustom, "00388C9B34A71", ""},
    };
    for (const auto& c : cases) {
        AppState state = loaded_state(c.image);
        set_mac(state, c.mac);
        state.serial_choice = c.choice;
        if (!c.box.empty()) {
            state.custom_serial = c.box;
            state.custom_entered = true;
        }
        EXPECT_EQ(notes_text(pairing_notes(state)), c.want) << c.what;
    }
}

TEST(PairingNotes, EarlierPairsOfTheTargetMac) {
    // Factory 0E with a follows-MAC serial, then 0F with a custom serial, then 0E again.
    EfuseDump used = appended(synthetic_image(), custom_request("88C9B34A710F", kCustom));
    EfuseDump back = appended(used, PlanRequest{"88C9B34A710E", std::nullopt, true, false});
    AppState state = loaded_state(back);
    set_mac(state, "88C9B34A710F");
    auto notes = pairing_notes(state);
    ASSERT_EQ(notes.size(), 1u) << notes_text(notes);
    EXPECT_EQ(notes_text(notes), "Earlier, MAC 88:C9:B3:4A:71:0F was used with serial custom ABCDEF012345678."
                                 " [Use custom ABCDEF012345678 again, costs 0 bytes (free switch-back)]\n");

    apply_note_action(state, notes[0], notes[0].actions[0]);
    EXPECT_EQ(state.serial_choice, kChoiceCustom);
    EXPECT_EQ(state.custom_serial, kCustom);
    // That pair is the target now; the stream also passed through 0F with the serial still
    // following the MAC, before the custom serial record took effect.
    notes = pairing_notes(state);
    ASSERT_EQ(notes.size(), 1u) << notes_text(notes);
    EXPECT_EQ(notes[0].text, "Earlier, MAC 88:C9:B3:4A:71:0F was used with serial follows the MAC.");
}

TEST(PairingNotes, ActionsApplyOrDismiss) {
    EfuseDump custom = appended(synthetic_image(), custom_request("88C9B34A710E", kCustom));
    AppState state = loaded_state(custom);
    set_mac(state, "88C9B34A710F");
    auto notes = pairing_notes(state);
    ASSERT_EQ(notes.size(), 1u);
    const PairingNote note = notes[0];

    apply_note_action(state, note, note.actions[1]);  // Keep
    EXPECT_TRUE(pairing_notes(state).empty());
    EXPECT_EQ(state.serial_choice, kChoiceCustom) << "keeping changes no input";
    EXPECT_EQ(state.dismissed_notes, std::vector<std::string>{note.text});
    reset_to_current(state);
    set_mac(state, "88C9B34A710F");
    EXPECT_TRUE(pairing_notes(state).empty()) << "a dismissed note stays dismissed";

    apply_note_action(state, note, note.actions[0]);  // Match the MAC
    EXPECT_EQ(state.serial_choice, kChoiceFollowsMac);

    AppState other = loaded_state(synthetic_image());
    other.serial_choice = kChoiceCustom;
    other.custom_serial = "00302C9B34A710F";
    other.custom_entered = true;
    auto embedded = pairing_notes(other);
    ASSERT_EQ(embedded.size(), 1u);
    apply_note_action(other, embedded[0], embedded[0].actions[0]);  // Also set the MAC
    EXPECT_EQ(other.mac_boxes, (std::array<std::string, 6>{"02", "C9", "B3", "4A", "71", "0F"}));
    EXPECT_TRUE(other.advanced) << "another maker needs Advanced";
    EXPECT_EQ(other.serial_choice, kChoiceCustom);
}
