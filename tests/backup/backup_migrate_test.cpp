/*
 * Checks the conversion of backup folders in an older layout into one backup file per adapter. The
 * tests build such folders in a temporary directory, run migrate_old_backups on their parent and
 * examine the list it returns, where an entry holds either the path of the new file or the reason
 * the folder was kept. Converted files are read back with load_backup, so the checks rest on
 * stored content. Two rules run through the cases: a converted folder disappears, and a refused
 * one stays with its files.
 */
#include "backup/backup_migrate.hpp"
#include "backup/backup_store.hpp"
#include "image/sha256.hpp"

#include "backup_fixtures.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace kelmora;
using namespace backup_fixtures;
namespace fs = std::filesystem;

namespace {

const std::string kMigratedNote = "first read by this app (migrated from the old backup folder)";

// Binary mode keeps image bytes such as 0x0A from being translated on Windows, and the temporary
// stream closes at the end of the statement, so the content is written out before a later call
// reads it.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string as_text(const EfuseDump& image) { return std::string(image.begin(), image.end()); }

// One folder of the older layout: file name -> content.
fs::path old_folder(const fs::path& backups, const std::string& name, const std::map<std::string, std::string>& files) {
    fs::path folder = backups / name;
    fs::create_directories(folder);
    for (const auto& [file, content] : files) write_file(folder / file, content);
    return folder;
}

// The name comes from the factory MAC inside the synthetic image, not from the old folder's name:
// folders called first and second lead to this same path.
fs::path backup_of_synthetic(const fs::path& backups) { return backup_path(backups, "88C9B34A710E"); }

}  // namespace

TEST(BackupMigrate, FolderWithOnlyTheOriginalImage) {
    TempFolder temp;
    fs::path old = old_folder(temp.path, "88C9B34A710E", {{"efuse-original.bin", as_text(synthetic_image())}});
    auto results = migrate_old_backups(temp.path);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error();
    EXPECT_EQ(*results[0].outcome, backup_of_synthetic(temp.path));
    EXPECT_EQ(migration_log_line(results[0]), "Old backup folder converted to " + backup_of_synthetic(temp.path).string());
    EXPECT_FALSE(fs::exists(old));

    auto loaded = load_backup(*results[0].outcome);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& file = loaded->file;
    // Without last-known.bin there is one image, so the history gets one read and the original
    // serves as the latest image too. Without identity.json the stamp falls back to the Unix epoch
    // and the chip value to 2020.
    ASSERT_EQ(file.history.size(), 1u);
    EXPECT_EQ(file.history[0].kind, "read");
    EXPECT_EQ(file.history[0].utc, "1970-01-01T00:00:00Z");
    EXPECT_EQ(file.adapter.bcd_device, "");
    EXPECT_EQ(file.adapter.chip_tcr, "2020");
    EXPECT_EQ(file.first_image.note, kMigratedNote);
    EXPECT_EQ(file.last_image.note, std::nullopt);
    EXPECT_EQ(loaded->first_image, synthetic_image());
    EXPECT_EQ(loaded->latest_image, synthetic_image());
}

TEST(BackupMigrate, DifferentLastKnownImageGivesTwoReads) {
    TempFolder temp;
    old_folder(temp.path, "old", {{"efuse-original.bin", as_text(synthetic_image())},
                                  {"last-known.bin", as_text(image_with_mac_0f())},
                                  {"identity.json", R"({"created_unix_ms": "1794242480123"})"}});
    auto results = migrate_old_backups(temp.path);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error();
    auto loaded = load_backup(*results[0].outcome);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->file.history.size(), 2u);
    // 1794242480123 ms is 1794242480 whole seconds, which gives 16:41:20 with the 123 ms dropped.
    // The JSON holds a single time, so both reads share it.
    EXPECT_EQ(loaded->file.history[0].utc, "2026-11-09T16:41:20Z");
    EXPECT_EQ(loaded->file.history[1].utc, "2026-11-09T16:41:20Z");
    EXPECT_EQ(loaded->file.history[1].mac_after, "88C9B34A710F");
    EXPECT_EQ(loaded->latest_image, image_with_mac_0f());
    EXPECT_EQ(loaded->file.last_image.utc, "2026-11-09T16:41:20Z");
}

TEST(BackupMigrate, StampAndChipFromIdentityJson) {
    struct Case { const char* identity; const char* stamp; const char* tcr; };
    // Bad or missing values in identity.json must not stop a conversion; they fall back to the
    // epoch stamp and 2020. The time has to be a string of decimal digits, a leading plus allowed,
    // and is cut to whole seconds, so 480999 at its end still gives second 20.
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits hold. For tcr, 8480 is 0x2120
    // and yields 2120, while -1 and 8480.0 give the fallback.
    const Case cases[] = {
        {R"({"created_unix_ms": 1794242480123})", "1970-01-01T00:00:00Z", "2020"},  // a number, not a string
        {R"({"created_unix_ms": "1794242480123", "dump": {"tcr": 73760}})", "2026-11-09T16:41:20Z", "2020"},
        {R"({"created_unix_ms": "+1794242480999", "dump": {"tcr": 8480}})", "2026-11-09T16:41:20Z", "2120"},
        {R"({"created_unix_ms": "18446744073709551616"})", "1970-01-01T00:00:00Z", "2020"},  // overflow
        {R"({"created_unix_ms": "12a"})", "1970-01-01T00:00:00Z", "2020"},
        {R"({"created_unix_ms": ""})", "1970-01-01T00:00:00Z", "2020"},
        {R"({"created_unix_ms": "-5", "dump": {"tcr": -1}})", "1970-01-01T00:00:00Z", "2020"},
        {R"({"created_unix_ms": "253402300799999"})", "9999-12-31T23:59:59Z", "2020"},  // the last stampable second
        {R"({"created_unix_ms": "253402300800000"})", "1970-01-01T00:00:00Z", "2020"},  // year 10000: no stamp
        {R"({"dump": {"tcr": 8480.0}})", "1970-01-01T00:00:00Z", "2020"},
        {R"({"dump": 8480})", "1970-01-01T00:00:00Z", "2020"},
        {R"([1, 2])", "1970-01-01T00:00:00Z", "2020"},
        {"not json", "1970-01-01T00:00:00Z", "2020"},
    };
    TempFolder temp;
    int n = 0;
    for (const auto& c : cases) {
        // Every case needs its own backups folder: they share one image and therefore one backup
        // name, and a second conversion in the same place would be refused because the file
        // exists.
        fs::path backups = temp.path / std::to_string(n++);
        old_folder(backups, "old", {{"efuse-original.bin", as_text(synthetic_image())}, {"identity.json", c.identity}});
        auto results = migrate_old_backups(backups);
        ASSERT_EQ(results.size(), 1u) << c.identity;
        ASSERT_TRUE(results[0].outcome) << c.identity << ": " << results[0].outcome.error();
        auto loaded = load_backup(*results[0].outcome);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->file.history[0].utc, c.stamp) << c.identity;
        EXPECT_EQ(loaded->file.first_image.utc, c.stamp) << c.identity;
        EXPECT_EQ(loaded->file.adapter.chip_tcr, c.tcr) << c.identity;
    }
}

TEST(BackupMigrate, ChecksumListMustNameTheOriginal) {
    TempFolder temp;
    // Upper-cased so that the match depends on hex digits being compared without regard to case.
    std::string upper = sha256_hex(synthetic_image());
    for (auto& c : upper) c = static_cast<char>(toupper(c));
    fs::path matching = temp.path / "matching";
    old_folder(matching, "old", {{"efuse-original.bin", as_text(synthetic_image())},
                                 {"SHA256SUMS.txt", upper + "  efuse-original.bin\n"}});
    auto converted = migrate_old_backups(matching);
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_TRUE(converted[0].outcome) << converted[0].outcome.error();

    // The list names the right file but carries the hash of another image, so the hash alone has
    // to cause the refusal.
    fs::path other = old_folder(temp.path, "other", {{"efuse-original.bin", as_text(synthetic_image())},
                                                     {"SHA256SUMS.txt", sha256_hex(image_with_mac_0f()) + "  efuse-original.bin\n"}});
    // This scan also meets the matching folder used above. It has no efuse-original.bin directly
    // inside, so it is not counted and the list has one entry.
    auto kept = migrate_old_backups(temp.path);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(migration_log_line(kept[0]),
              "Old backup folder kept: " + other.string() + ": efuse-original.bin does not match SHA256SUMS.txt; left as is.");
    EXPECT_TRUE(fs::exists(other / "efuse-original.bin"));
    EXPECT_FALSE(fs::exists(backup_of_synthetic(temp.path)));
}

TEST(BackupMigrate, SecondFolderOfTheSameAdapterIsKept) {
    TempFolder temp;
    fs::path first = old_folder(temp.path, "first", {{"efuse-original.bin", as_text(synthetic_image())}});
    fs::path second = old_folder(temp.path, "second", {{"efuse-original.bin", as_text(synthetic_image())}});
    auto results = migrate_old_backups(temp.path);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].outcome) << results[0].outcome.error();
    // Both images carry the same factory MAC, so the second conversion finds the first one's file
    // and must not overwrite it.
    ASSERT_FALSE(results[1].outcome);
    EXPECT_EQ(results[1].outcome.error(), backup_of_synthetic(temp.path).string() + " already exists; nothing overwritten.");
    // Directory order is unspecified, so the test cannot say which folder was converted, just that
    // one of the two still exists.
    EXPECT_NE(fs::exists(first), fs::exists(second)) << "exactly the converted folder is gone";
}

TEST(BackupMigrate, ImagesThatCannotBeBackedUpAreKept) {
    // 4095 bytes clear the 0x508 minimum but miss the full 4096, so this case gets another message
    // than the 100-byte image, whose size is reported as 0x64.
    EfuseDump one_byte_short = synthetic_image();
    one_byte_short.pop_back();
    struct Case { EfuseDump image; const char* reason; };
    const Case cases[] = {
        {one_byte_short, "A complete 4096-byte RTL8159 binary dump is required"},
        {EfuseDump(100, 0xFF), "eFuse dump is 0x64 bytes, needs at least 0x508"},
        {with_bytes(synthetic_image(), 0, {0x20, 0xE8, 0x5B, 0x02, 0xFF}), "No factory MAC record in the image"},
    };
    TempFolder temp;
    for (const auto& c : cases) {
        fs::path old = old_folder(temp.path, "old", {{"efuse-original.bin", as_text(c.image)}});
        auto results = migrate_old_backups(temp.path);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(migration_log_line(results[0]), std::string("Old backup folder kept: ") + c.reason);
        EXPECT_TRUE(fs::exists(old / "efuse-original.bin"));
        fs::remove_all(old);
    }
    // A latest image that could not come from the first one is refused by the file's checks.
    old_folder(temp.path, "old", {{"efuse-original.bin", as_text(image_with_mac_0f())},
                                  {"last-known.bin", as_text(synthetic_image())}});
    // Image bits go one way: the synthetic image still has bits set that the 0F image has cleared,
    // so it can precede that image but not follow it.
    EXPECT_EQ(migrate_old_backups(temp.path)[0].outcome.error(),
              "Backup file is corrupt: the latest image cannot come from the first one.");
}

TEST(BackupMigrate, AnUnreadableLatestImageKeepsTheFolder) {
    TempFolder temp;
    fs::path old = old_folder(temp.path, "old", {{"efuse-original.bin", as_text(synthetic_image())}});
    // A folder of that name must count as an unreadable latest image, not as an absent one. Taken
    // as absent, the original would be used in its place, the conversion would succeed and the old
    // folder would be deleted.
    fs::create_directory(old / "last-known.bin");  // there, but no file to read
    auto results = migrate_old_backups(temp.path);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].outcome);
    EXPECT_TRUE(results[0].outcome.error().starts_with(path_text(old / "last-known.bin") + ": ")) << results[0].outcome.error();
    EXPECT_TRUE(fs::exists(old / "last-known.bin"));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path), fs::directory_iterator()), 1);  // no backup file made
}

TEST(BackupMigrate, OnlyRealOldFoldersAreVisited) {
    TempFolder temp;
    EXPECT_TRUE(migrate_old_backups(temp.path / "missing").empty());
    fs::path backups = temp.path / "backups";
    // A complete old folder outside backups. Were the link below followed, this one would be
    // converted and removed.
    fs::path elsewhere = old_folder(temp.path, "elsewhere", {{"efuse-original.bin", as_text(synthetic_image())}});
    fs::create_directories(backups / "empty");
    write_file(backups / "efuse-original.bin", as_text(synthetic_image()));
    std::error_code no_links;
    fs::create_directory_symlink(elsewhere, backups / "link", no_links);
    // Where folder links cannot be made (Windows without the privilege), the rest still holds.
    EXPECT_TRUE(migrate_old_backups(backups).empty());
    EXPECT_TRUE(fs::exists(elsewhere / "efuse-original.bin"));
}

// Only a file of that name marks an old folder; a folder of that name is somebody else's.
TEST(BackupMigrate, AFolderNamedLikeTheOriginalImageIsNoOldFolder) {
    TempFolder temp;
    fs::create_directories(temp.path / "photos" / "efuse-original.bin");
    // The list is empty rather than holding a kept entry: such a folder is passed over in silence,
    // unlike one whose last-known.bin is a folder.
    EXPECT_TRUE(migrate_old_backups(temp.path).empty());
    EXPECT_TRUE(fs::exists(temp.path / "photos" / "efuse-original.bin"));
}

TEST(BackupMigrate, RemovingAConvertedFolderLeavesWhatItLinksTo) {
    TempFolder temp;
    fs::path backups = temp.path / "backups";
    fs::path elsewhere = old_folder(temp.path, "elsewhere", {{"keep.bin", "keep"}});
    fs::path old = old_folder(backups, "old", {{"efuse-original.bin", as_text(synthetic_image())}});
    std::error_code no_links;
    // The link sits inside the folder that gets deleted. Deletion has to drop the link itself;
    // going through it would erase keep.bin outside backups.
    fs::create_directory_symlink(elsewhere, old / "link", no_links);
    if (no_links) GTEST_SKIP() << "folder links cannot be made here";
    auto results = migrate_old_backups(backups);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.bin"));
}

TEST(BackupMigrate, ReadOfAnOldImage) {
    auto read = migrate_read(synthetic_image(), nlohmann::json::parse(R"({"dump": {"tcr": 8480}})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->info, (AdapterInfo{"88C9B34A710E", "0BDA", "815A", "", "2120"}));
    // The stamp is empty at this stage, while converted files carry a time or the epoch, so it is
    // filled in after migrate_read.
    EXPECT_EQ(read->event.utc, "");
    EXPECT_EQ(read->event.kind, "read");
    EXPECT_TRUE(read->event.offsets.empty());
    EXPECT_EQ(read->event.plan_sha256, std::nullopt);
}
