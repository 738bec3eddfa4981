// The values the backups folder holds about every adapter backed up on this machine.
#include "backup/backed_up_adapters.hpp"
#include "backup/backup_file.hpp"

#include "backup_fixtures.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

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

    auto adapters = backed_up_adapters(temp.path);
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

    auto adapters = backed_up_adapters(temp.path);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters.front().serials, (std::vector<std::string>{"000388C9B34A710E", serial}));
}

TEST(BackedUpAdapters, NoFolderNoAdapters) {
    TempFolder temp;
    EXPECT_TRUE(backed_up_adapters(temp.path / "backups").empty());
}
