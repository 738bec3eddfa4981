// Adapters that share a MAC or a USB serial, plugged in or backed up: the amber lines of the
// Current adapter card, the picker's marks, and the fix in one click.
#include "views/duplicates.hpp"

#include "app/flow_fixture.hpp"
#include "app/loaded_fixture.hpp"
#include "app/unique_values.hpp"
#include "backup_fixtures.hpp"
#include "scripted_random.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace kelmora;

namespace {

const std::string kOtherGuid = "{00000000-0000-0000-0000-000000000005}";

AdapterEntry listed(std::string guid, std::string name, std::string mac, std::string suffix) {
    return {std::move(guid), std::move(name), "", std::move(mac), "", std::move(suffix), ""};
}

std::vector<std::string> texts(const std::vector<DuplicateLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.text + (line.offers_follow_mac ? " +follow" : ""));
    return out;
}

EfuseDump custom_serial_image() {
    return appended(synthetic_image(), custom_request("88C9B34A710E", "ABCDEF012345678"));
}

}  // namespace

TEST(DuplicateLines, OtherListedAdaptersWithTheSameMacOrRealSerial) {
    struct Case {
        const char* what;
        EfuseDump image;
        std::string own_suffix;
        AdapterEntry other;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"alone: no line", synthetic_image(), "000388C9B34A710E", listed("", "", "", ""), {}},
        {"same running MAC", synthetic_image(), "X1", listed(kOtherGuid, "Ethernet 5", "88c9b34a710e", "X2"),
         {"Same MAC as Ethernet 5."}},
        {"same serial, follows the MAC: the new MAC fixes it", synthetic_image(), "000388C9B34A710E",
         listed(kOtherGuid, "Ethernet 5", "88C9B34A710F", "000388c9b34a710e"), {"Same USB serial as Ethernet 5."}},
        {"both, MAC first", synthetic_image(), "000388C9B34A710E",
         listed(kOtherGuid, "Ethernet 5", "88C9B34A710E", "000388C9B34A710E"),
         {"Same MAC as Ethernet 5.", "Same USB serial as Ethernet 5."}},
        {"same fixed serial offers to follow the MAC", custom_serial_image(), "ABCDEF012345678",
         listed(kOtherGuid, "Ethernet 5", "88C9B34A710F", "ABCDEF012345678"),
         {"Same USB serial as Ethernet 5. +follow"}},
        {"identifiers Windows made up are no serial", synthetic_image(), "6&2F8A1B3C&0&21",
         listed(kOtherGuid, "Ethernet 5", "88C9B34A710F", "6&2F8A1B3C&0&21"), {}},
    };
    for (const auto& c : cases) {
        AppState state = loaded_state(c.image);
        state.loaded->entry.instance_suffix = c.own_suffix;
        state.adapters = {state.loaded->entry};
        if (!c.other.guid.empty()) state.adapters.push_back(c.other);
        EXPECT_EQ(texts(duplicate_lines(state, {})), c.want) << c.what;
    }
}

TEST(DuplicateLines, ABackupOfAnotherAdapterWithThisMac) {
    AppState state = loaded_state(synthetic_image());
    state.adapters = {state.loaded->entry};
    std::vector<BackedUpAdapter> backups = {
        {"0011223344AA.rtl8159.json", "0011223344AA", "88C9B34A710E", {}, {}},  // another adapter, our MAC now
        {"88C9B34A710E.rtl8159.json", "88C9B34A710E", "88C9B34A710E", {}, {}},  // our own backup
        {"0011223344CC.rtl8159.json", "0011223344CC", "0011223344BB", {}, {}},  // another MAC
    };
    EXPECT_EQ(texts(duplicate_lines(state, backups)),
              (std::vector<std::string>{"Same MAC as the adapter backed up in 0011223344AA.rtl8159.json."}));
}

// Also when the strict reader refuses the file for what a power cut or a newer program left.
TEST(DuplicateLines, TheBackupsFolderIsReadForTheLines) {
    // Another adapter (factory MAC 0011223344AA) that was given this adapter's MAC.
    auto other = backup_fixtures::with_bytes(synthetic_image(), 0x00,
                                             {0x25, 0xC0, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA});
    auto now_ours = appended(other, mac_request("88C9B34A710E"));
    const std::string text = encode_backup(backup_fixtures::valid_backup(other, now_ours));
    struct Case { const char* what; std::string text; };
    const Case cases[] = {
        {"a valid file", text},
        {"a trailing NUL", text + std::string(1, '\0')},
        {"a member a newer program writes", "{\n  \"origin\": \"newer\"," + text.substr(1)},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        AppState state = loaded_state(synthetic_image());
        state.backup_folder = temp.path;
        std::ofstream(temp.path / "0011223344AA.rtl8159.json", std::ios::binary) << c.text;
        EXPECT_EQ(texts(remembered_duplicate_lines(state)),
                  (std::vector<std::string>{"Same MAC as the adapter backed up in 0011223344AA.rtl8159.json."}))
            << c.what;
    }
}

TEST(PickerMarks, RowsOfAdaptersThatShareAMacOrSerial) {
    AppState state;
    state.adapters = {listed("{1}", "Ethernet 4", "88C9B34A710E", "000388C9B34A710E"),
                      listed("{2}", "Ethernet 5", "88C9B34A710E", "000388C9B34A710E"),
                      listed("{3}", "Ethernet 6", "88C9B34A7110", "6&2F8A1B3C&0&21"),
                      listed("{4}", "Ethernet 7", "88C9B34A7111", "6&2F8A1B3C&0&21")};
    EXPECT_EQ(marked_picker_row(state, state.adapters[0]),
              "Ethernet 4    88:C9:B3:4A:71:0E    [same MAC, same USB serial]");
    EXPECT_EQ(marked_picker_row(state, state.adapters[2]), "Ethernet 6    88:C9:B3:4A:71:10");
}

// Two adapters of one batch: pick one, give it a new unique MAC, write, replug: the lines are gone.
TEST(DuplicateFlow, ANewUniqueMacEndsTheDuplicate) {
    Flow flow;
    auto first = flow.add(synthetic_image(), "Ethernet 4");
    flow.add(synthetic_image(), "Ethernet 5");
    on_window_created(flow.state);
    ASSERT_FALSE(flow.state.job) << "two adapters: the user picks";
    EXPECT_EQ(marked_picker_row(flow.state, flow.state.adapters[1]),
              "Ethernet 5    88:C9:B3:4A:71:0E    [same MAC, same USB serial]");
    pick_adapter(flow.state, flow.state.adapters[0]);
    flow.finish_job();
    ASSERT_TRUE(flow.state.loaded);
    EXPECT_EQ(texts(remembered_duplicate_lines(flow.state)),
              (std::vector<std::string>{"Same MAC as Ethernet 5.", "Same USB serial as Ethernet 5."}));

    flow.state.random = scripted_random(std::make_shared<ScriptedRandom>(ScriptedRandom{{"000000123456"}}));
    new_unique_mac(flow.state);
    Written written = write_reviewed_change(flow);
    expect_written_and_confirmed(flow, *first, written, "Applied: MAC 88:C9:B3:12:34:56, serial 000388C9B3123456");
    EXPECT_TRUE(remembered_duplicate_lines(flow.state).empty());
    EXPECT_EQ(marked_picker_row(flow.state, flow.state.adapters[1]), "Ethernet 5    88:C9:B3:4A:71:0E");
}
