// Where captures are saved and how many are kept.
#include "backup/capture_store.hpp"

#include "backup/files.hpp"
#include "links.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

using namespace kelmora;

namespace {

// One default exchange keeps the list from being empty, so a round trip through the encoder and
// decoder has an element to restore besides the header.
Capture small_capture() {
    Capture capture;
    capture.header = {{"job", "read"}};
    capture.exchanges = {CaptureExchange{}};
    return capture;
}

void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

// Adds one for each entry whose extension is .kcap, the comparison counting as 0 or 1. The folder
// must exist, as this form of directory_iterator throws otherwise.
size_t capture_count(const std::filesystem::path& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.path().extension() == ".kcap";
    return count;
}

}  // namespace

TEST(CaptureStore, NamesByTimeJobAndFactoryMac) {
    // The colons are dropped, as Windows does not allow them in file names, while the dashes of
    // the date stay: 16:41:20 becomes 164120.
    EXPECT_EQ(capture_file_name("2026-11-09T16:41:20Z", "write", "88C9B34A710E"),
              "2026-11-09T164120Z-write-88C9B34A710E.kcap");
    EXPECT_EQ(capture_file_name("2026-11-09T16:41:20Z", "read", std::nullopt), "2026-11-09T164120Z-read.kcap");
}

TEST(CaptureStore, SavesUnderCapturesAndReadsBackWhatWasMeant) {
    TempFolder backups;
    auto first = save_capture(backups.path, encode_capture(small_capture()), "read", "88C9B34A710E");
    auto second = save_capture(backups.path, encode_capture(small_capture()), "read", "88C9B34A710E");
    // error() may be read only on a result that failed: when the first save worked, the second is
    // the one to ask.
    ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
    EXPECT_EQ(first->parent_path(), backups.path / "captures");
    EXPECT_NE(*first, *second) << "a second capture in the same second keeps the first";
    auto bytes = read_file_bytes(*second);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decode_capture(*bytes), small_capture());
}

TEST(CaptureStore, KeepsTheNewestFifty) {
    TempFolder backups;
    auto folder = capture_folder(backups.path);
    std::filesystem::create_directories(folder);
    // The stamps run from second 00 to 51, so names sort by age. With the capture saved below
    // there are 53, three over the limit.
    for (int i = 0; i < 52; ++i) touch(folder / fmt::format("2020-01-01T0000{:02}Z-read.kcap", i));
    touch(folder / "notes.txt");
    auto saved = save_capture(backups.path, encode_capture(small_capture()), "read", std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    // The save trims the folder by itself; nothing in this test calls keep_newest_captures.
    EXPECT_EQ(capture_count(folder), 50u);
    EXPECT_TRUE(std::filesystem::exists(*saved));
    EXPECT_FALSE(std::filesystem::exists(folder / "2020-01-01T000002Z-read.kcap")) << "the three oldest go";
    EXPECT_TRUE(std::filesystem::exists(folder / "2020-01-01T000003Z-read.kcap"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt")) << "only captures are counted and removed";
}

TEST(CaptureStore, NeverSavesThroughALink) {
    TempFolder backups;
    TempFolder elsewhere;
    // The link stands where the captures folder belongs, so a save that followed it would write
    // into the other folder.
    if (auto why = make_link(capture_folder(backups.path), elsewhere.path, true)) GTEST_SKIP() << *why;
    auto saved = save_capture(backups.path, encode_capture(small_capture()), "read", std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fmt::format("{}: a link, not a folder; captures are never saved through links.",
                                         path_text(capture_folder(backups.path))));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path));
}

TEST(CaptureStore, RetentionRemovesAnOldLinkItselfNeverWhatItLeadsTo) {
    TempFolder backups;
    TempFolder elsewhere;
    auto folder = capture_folder(backups.path);
    std::filesystem::create_directories(folder);
    touch(elsewhere.path / "kept.kcap");
    if (auto why = make_link(folder / "2000-01-01T000000Z-read.kcap", elsewhere.path / "kept.kcap", false))
        GTEST_SKIP() << *why;
    for (int i = 0; i < 2; ++i) touch(folder / fmt::format("2020-01-01T0000{:02}Z-read.kcap", i));
    // Three entries match and two may stay, so the link, oldest by its name, has to go.
    ASSERT_TRUE(keep_newest_captures(folder, 2));
    // Asks about the entry itself; exists() would follow the link and answer for its target.
    EXPECT_FALSE(is_link(folder / "2000-01-01T000000Z-read.kcap"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere.path / "kept.kcap"));
}
