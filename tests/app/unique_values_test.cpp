// "New unique MAC", "New unique serial" and "Make the serial follow the MAC" on the editor.
#include "app/unique_values.hpp"
#include "app/editor.hpp"

#include "backup_fixtures.hpp"
#include "loaded_fixture.hpp"
#include "scripted_random.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

using namespace kelmora;

namespace {

std::shared_ptr<ScriptedRandom> script_draws(AppState& state, std::vector<std::string> draws) {
    auto script = std::make_shared<ScriptedRandom>(ScriptedRandom{std::move(draws)});
    state.random = scripted_random(script);
    return script;
}

std::string boxes(const AppState& state) {
    std::string text;
    for (const auto& box : state.mac_boxes) text += box;
    return text;
}

// A loaded adapter that has used 88C9B34A710F before (a record in its image), a second adapter
// plugged in, and a backup in the folder of an adapter that had 88C9B3AAAAAA.
struct Machine {
    TempFolder temp;
    AppState state = loaded_state(backup_fixtures::with_bytes(
        backup_fixtures::image_with_mac_0f(), 0x2C, {0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0E}));

    Machine() {
        state.backup_folder = temp.path;
        state.adapters = {state.loaded->entry,
                          {"{00000000-0000-0000-0000-000000000005}", "Ethernet 5", "", "88C9B3BBBBBB", "", "", ""}};
        auto other = backup_fixtures::with_bytes(synthetic_image(), 0x23,
                                                 {0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0xAA, 0xAA, 0xAA});
        std::ofstream(temp.path / "0011223344AA.rtl8159.json")
            << encode_backup(backup_fixtures::valid_backup(other, other));
    }
};

}  // namespace

TEST(NewUniqueMac, SkipsEveryTakenMacAndFillsTheBoxesAsTyped) {
    struct Case {
        const char* what;
        bool advanced;
        std::vector<std::string> draws;
        const char* want;  // the boxes afterwards
        size_t draws_used;
    };
    const Case cases[] = {
        {"a fresh MAC at once", false, {"000000123456"}, "88C9B3123456", 1},
        {"past the current MAC", false, {"0000004A710E", "000000123456"}, "88C9B3123456", 2},
        {"past a MAC the adapter stored before", false, {"0000004A710F", "000000123456"}, "88C9B3123456", 2},
        {"past a listed adapter's running MAC", false, {"000000BBBBBB", "000000123456"}, "88C9B3123456", 2},
        {"past a MAC in another adapter's backup", false, {"000000AAAAAA", "000000123456"}, "88C9B3123456", 2},
        {"Advanced: locally administered unicast", true, {"FF0000123456"}, "FE0000123456", 1},
    };
    for (const auto& c : cases) {
        Machine machine;
        AppState& state = machine.state;
        set_advanced(state, c.advanced);
        auto script = script_draws(state, c.draws);
        new_unique_mac(state);
        EXPECT_EQ(boxes(state), c.want) << c.what;
        EXPECT_EQ(script->calls, c.draws_used) << c.what;
        EXPECT_EQ(state.advanced, c.advanced) << c.what;
        EXPECT_FALSE(state.error) << c.what;
        // The plan follows the boxes, as it does for typed ones.
        auto proposal = plan_editor_change(state);
        ASSERT_TRUE(proposal) << c.what << ": " << proposal.error();
        EXPECT_EQ(proposal->steps.back().after.mac, c.want) << c.what;
        EXPECT_EQ(state.log.back(), "New unique MAC " + mac_colon_form(c.want) + " put into the boxes.") << c.what;
    }
}

TEST(NewUniqueMac, PressingAgainDrawsAnother) {
    Machine machine;
    script_draws(machine.state, {"000000123456", "000000654321"});
    new_unique_mac(machine.state);
    new_unique_mac(machine.state);
    EXPECT_EQ(boxes(machine.state), "88C9B3654321");
}

TEST(NewUniqueMac, NoUnusedMacLeavesTheBoxesAndSaysSo) {
    Machine machine;
    script_draws(machine.state, {"0000004A710E"});
    new_unique_mac(machine.state);
    EXPECT_EQ(boxes(machine.state), "88C9B34A710E");
    EXPECT_EQ(machine.state.error, "No unused MAC address was found in 64 draws; nothing was changed.");
}

// A backup a power cut left NUL bytes behind still has its values avoided; a file that cannot
// be read is named beside the buttons and in the log, since its values were not avoided, until
// it reads again.
TEST(NewUniqueMac, ADamagedBackupIsStillAvoidedOrElseNamed) {
    auto other = backup_fixtures::with_bytes(synthetic_image(), 0x23,
                                             {0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x00, 0x11, 0x22});
    const std::string text = encode_backup(backup_fixtures::valid_backup(other, other));
    const std::string cut = text.substr(0, text.size() - 10);
    const char* const name = "0011223344BB.rtl8159.json";
    struct Case {
        const char* what;
        std::string text;
        const char* want;  // the boxes after drawing 001122, then 123456
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"a trailing NUL", text + std::string(1, '\0'), "88C9B3123456", std::nullopt},
        {"NULs over the end", text.substr(0, text.size() - 2) + std::string(2, '\0'), "88C9B3001122",
         fmt::format("1 backup file could not be read: {}: Backup file is corrupt: {}. Its values are not excluded.",
                     name, parse_backup(text.substr(0, text.size() - 2) + std::string(2, '\0')).error())},
        {"cut short", cut, "88C9B3001122",
         fmt::format("1 backup file could not be read: {}: Backup file is corrupt: {}. Its values are not excluded.",
                     name, parse_backup(cut).error())},
        {"mended again", text, "88C9B3123456", std::nullopt},
    };
    Machine machine;
    AppState& state = machine.state;
    for (const auto& c : cases) {
        std::ofstream(machine.temp.path / name, std::ios::binary) << c.text;
        script_draws(state, {"000000001122", "000000123456"});
        new_unique_mac(state);
        EXPECT_EQ(boxes(state), c.want) << c.what;
        EXPECT_EQ(state.unreadable_backups, c.line) << c.what;
        if (c.line) {
            EXPECT_EQ(state.log.end()[-2], *c.line) << c.what;
        }
    }
}

TEST(NewUniqueSerial, SelectsCustomWithASerialNoAdapterHas) {
    Machine machine;
    AppState& state = machine.state;
    state.adapters[1].instance_suffix = "ABCDEF012345678";
    auto script = script_draws(state, {"0ABCDEF012345678", "0123456789ABCDEF"});
    new_unique_serial(state);
    EXPECT_EQ(script->calls, 2u) << "the listed adapter's serial was drawn again";
    EXPECT_EQ(state.serial_choice, kChoiceCustom);
    EXPECT_EQ(state.custom_serial, "123456789ABCDEF");
    EXPECT_TRUE(state.custom_entered);
    auto request = editor_request(state);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->custom_serial, "123456789ABCDEF");
}

TEST(MakeSerialFollowMac, ChoosesFollowsTheMac) {
    Machine machine;
    machine.state.serial_choice = kChoiceZeros;
    make_serial_follow_mac(machine.state);
    EXPECT_EQ(machine.state.serial_choice, kChoiceFollowsMac);
}

TEST(RealUsbSerial, MadeUpIdentifiersAreNoSerial) {
    struct Case { const char* suffix; std::optional<std::string> want; };
    const Case cases[] = {
        {"000388C9B34A710E", "000388C9B34A710E"},
        {"6&2F8A1B3C&0&21", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        AdapterEntry entry;
        entry.instance_suffix = c.suffix;
        EXPECT_EQ(real_usb_serial(entry), c.want) << c.suffix;
    }
}
