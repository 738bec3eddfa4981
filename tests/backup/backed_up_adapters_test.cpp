// The values the backups folder holds about every adapter backed up on this machine.
#include "backup/backed_up_adapters.hpp"
#include "backup/backup_file.hpp"

#include "backup_fixtures.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

using namespace kelmora;
using namespace backup_fixtures;

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(BackedUpAdapters, EveryBackupFileTellsItsMacsAndSerials) {
    TempFolder temp;
    write_text(temp.path / "88C9B34A710E.rtl8159.json", encode_backup(valid_backup(synthetic_image(),
                                                                                   image_with_mac_0f())));
    write_text(temp.path / "AABBCCDDEEFF.rtl8159.json", "{");  // damaged: tells nothing
    write_text(temp.path / "notes.txt", encode_backup(valid_backup(synthetic_image(), synthetic_image())));

    BackupListingCache cache;
    auto listing = list_backups(temp.path, cache);
    EXPECT_EQ(listing.unreadable, (std::vector<UnreadableBackup>{
                                      {"AABBCCDDEEFF.rtl8159.json", "Backup file is corrupt: " + parse_backup("{").error()}}));
    const auto& adapters = listing.adapters;
    ASSERT_EQ(adapters.size(), 1u);
    const BackedUpAdapter& adapter = adapters.front();
    EXPECT_EQ(adapter.file_name, "88C9B34A710E.rtl8159.json");
    EXPECT_EQ(adapter.factory_mac, "88C9B34A710E");
    EXPECT_EQ(adapter.latest_mac, "88C9B34A710F");
    EXPECT_EQ(adapter.macs, (std::vector<std::string>{"88C9B34A710E", "88C9B34A710F"}));
    EXPECT_EQ(adapter.serials, (std::vector<std::string>{"000388C9B34A710E", "000388C9B34A710F"}));
}

TEST(BackedUpAdapters, ACustomSerialOverriddenLaterIsStillAStoredSerial) {
    TempFolder temp;
    // USB C9C0 block with the custom serial, then index 6, then index 7 again (follows the MAC).
    EfuseDump image = with_bytes(synthetic_image(), 0x23, {0x51, 0xC9, 0xC0, 0xFF, 0x20, 0x03});
    const std::string serial = "ABCDEF012345678";
    std::copy(serial.begin(), serial.end(), image.begin() + 0x29);
    image = with_bytes(image, 0x38, {0x40, 0xC0, 0x12, 0x06, 0x40, 0xC0, 0x12, 0x07});
    write_text(temp.path / "88C9B34A710E.rtl8159.json", encode_backup(valid_backup(image, image)));

    BackupListingCache cache;
    auto adapters = list_backups(temp.path, cache).adapters;
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters.front().serials, (std::vector<std::string>{"000388C9B34A710E", serial}));
}

TEST(BackedUpAdapters, NoFolderNoAdapters) {
    TempFolder temp;
    BackupListingCache cache;
    auto listing = list_backups(temp.path / "backups", cache);
    EXPECT_TRUE(listing.adapters.empty());
    EXPECT_TRUE(listing.unreadable.empty());
}

namespace {

const char* const kOtherFile = "0011223344AA.rtl8159.json";

// A valid backup of another adapter that has had 88C9B34A710F.
std::string other_backup_text() { return encode_backup(valid_backup(synthetic_image(), image_with_mac_0f())); }

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

}  // namespace

// A power loss leaves NUL bytes behind the text; a newer program may write more. The values
// are still there to avoid, and a file that cannot be read at all is named with the reason.
TEST(BackedUpAdapters, ADamagedFileTellsItsValuesWhileItsAdapterAndImagesRead) {
    const std::string text = other_backup_text();
    const std::string cut = text.substr(0, text.size() / 2);
    const std::string blanked(text.size(), '\0');
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> reason;  // none: its values are told
    };
    const Case cases[] = {
        {"a trailing NUL", text + std::string(1, '\0'), std::nullopt},
        {"a block of NULs", text + std::string(4096, '\0'), std::nullopt},
        {"other trailing bytes", text + "}\n", std::nullopt},
        {"a member a newer program writes", replaced(text, "{\n", "{\n  \"origin\": {\"tool\": 2},\n"), std::nullopt},
        {"a newer format number", replaced(text, "\"format\": 1", "\"format\": 2"), std::nullopt},
        {"a malformed history entry", replaced(text, "\"kind\": \"read\"", "\"kind\": 7"), std::nullopt},
        {"cut short", cut, "Backup file is corrupt: " + parse_backup(cut).error()},
        {"all NULs", blanked, "Backup file is corrupt: " + parse_backup(blanked).error()},
        {"not a backup", "[]", "Backup file is corrupt: " + parse_backup("[]").error()},
        {"no latest image", replaced(text, "\"last_image\"", "\"other_image\""),
         "Backup file is corrupt: " + parse_backup(replaced(text, "\"last_image\"", "\"other_image\"")).error()},
        {"a damaged image", replaced(text, "\"base64\": \"", "\"base64\": \"A"),
         "Backup file is corrupt: an image is not valid base64"},
        {"an image changed", replaced(text, "\"base64\": \"", "\"base64\": \"AAAA"),
         "Backup file is corrupt: the first image does not match its checksum"},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        write_text(temp.path / kOtherFile, c.text);
        BackupListingCache cache;
        auto listing = list_backups(temp.path, cache);
        if (c.reason) {
            EXPECT_TRUE(listing.adapters.empty()) << c.what;
            EXPECT_EQ(listing.unreadable, (std::vector<UnreadableBackup>{{kOtherFile, *c.reason}})) << c.what;
        } else {
            EXPECT_TRUE(listing.unreadable.empty()) << c.what << ": " << listing.unreadable.front().reason;
            ASSERT_EQ(listing.adapters.size(), 1u) << c.what;
            EXPECT_EQ(listing.adapters.front().macs, (std::vector<std::string>{"88C9B34A710E", "88C9B34A710F"}))
                << c.what;
        }
    }
}

// The listing is kept between presses; a file saved, added or removed since must show.
TEST(BackedUpAdapters, AKeptListingFollowsEveryChangeOfTheFolder) {
    TempFolder temp;
    const auto first = temp.path / "88C9B34A710E.rtl8159.json";
    const auto second = temp.path / kOtherFile;
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> want;  // each listed file as "{name} {latest MAC}" or "{name} unreadable"
    };
    const Step steps[] = {
        {"an empty folder", [] {}, {}},
        {"a first backup", [&] { write_text(first, encode_backup(valid_backup(synthetic_image(), synthetic_image()))); },
         {"88C9B34A710E.rtl8159.json 88C9B34A710E"}},
        {"a read appended to it",
         [&] { write_text(first, encode_backup(valid_backup(synthetic_image(), image_with_mac_0f()))); },
         {"88C9B34A710E.rtl8159.json 88C9B34A710F"}},
        {"a damaged second file", [&] { write_text(second, "{"); },
         {"0011223344AA.rtl8159.json unreadable", "88C9B34A710E.rtl8159.json 88C9B34A710F"}},
        {"the second mended", [&] { write_text(second, other_backup_text()); },
         {"0011223344AA.rtl8159.json 88C9B34A710F", "88C9B34A710E.rtl8159.json 88C9B34A710F"}},
        {"the first removed", [&] { std::filesystem::remove(first); }, {"0011223344AA.rtl8159.json 88C9B34A710F"}},
    };
    BackupListingCache cache;
    for (const auto& step : steps) {
        step.change();
        auto listing = list_backups(temp.path, cache);
        std::vector<std::string> listed;
        for (const auto& adapter : listing.adapters) listed.push_back(adapter.file_name + " " + adapter.latest_mac);
        for (const auto& file : listing.unreadable) listed.push_back(file.file_name + " unreadable");
        std::ranges::sort(listed);
        EXPECT_EQ(listed, step.want) << step.what;
    }
}

TEST(BackedUpValues, EveryValueOfEveryReadFileAndEveryFileThatWasNot) {
    TempFolder temp;
    write_text(temp.path / "88C9B34A710E.rtl8159.json", encode_backup(valid_backup(synthetic_image(),
                                                                                   synthetic_image())));
    write_text(temp.path / kOtherFile, other_backup_text() + std::string(1, '\0'));
    write_text(temp.path / "AABBCCDDEEFF.rtl8159.json", "");
    BackupListingCache cache;
    auto values = backed_up_values(temp.path, cache);
    EXPECT_EQ(values.macs, (std::vector<std::string>{"88C9B34A710E", "88C9B34A710F", "88C9B34A710E"}));
    EXPECT_EQ(values.serials, (std::vector<std::string>{"000388C9B34A710E", "000388C9B34A710F", "000388C9B34A710E"}));
    ASSERT_EQ(values.unreadable.size(), 1u);
    EXPECT_EQ(values.unreadable.front().file_name, "AABBCCDDEEFF.rtl8159.json");
}

TEST(UnreadableBackupsLine, NamesEveryFileWithItsReason) {
    struct Case {
        std::vector<UnreadableBackup> unreadable;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"A.rtl8159.json", "Permission denied"}},
         "1 backup file could not be read: A.rtl8159.json: Permission denied. Its values are not excluded."},
        {{{"A.rtl8159.json", "Permission denied"}, {"B.rtl8159.json", "Backup file is corrupt: trailing comma"}},
         "2 backup files could not be read: A.rtl8159.json: Permission denied; B.rtl8159.json: Backup file is "
         "corrupt: trailing comma. Their values are not excluded."},
    };
    for (const auto& c : cases) EXPECT_EQ(unreadable_backups_line(c.unreadable), c.want) << c.unreadable.size();
}
