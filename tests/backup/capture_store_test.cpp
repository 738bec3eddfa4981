// Where captures are saved and how many are kept.
#include "backup/capture_store.hpp"

#include "backup/files.hpp"
#include "links.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>

using namespace kelmora;

namespace {

Capture small_capture() {
    Capture capture;
    capture.header = {{"job", "read"}};
    add_exchange(capture, {}, {});
    return capture;
}

// A capture file whose header says when its job started.
void write_timed(const std::filesystem::path& path, std::string_view time) {
    Capture capture = small_capture();
    capture.header.emplace_back(kCaptureTimeField, time);
    ASSERT_TRUE(save_through_temporary(path, encode_capture(capture), {}));
}

std::string micro_time(int second, int micros) { return fmt::format("2026-01-01T00:00:{:02}.{:06}Z", second, micros); }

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
    ASSERT_TRUE(keep_newest_captures(folder, 2, folder / "2020-01-01T000001Z-read.kcap"));
    EXPECT_FALSE(is_link(folder / "2000-01-01T000000Z-read.kcap"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere.path / "kept.kcap"));
}

TEST(CaptureStore, KnowsTheNamesItMakes) {
    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {"2026-11-09T164120Z-read.kcap", true},
        {"2026-11-09T164120Z-write-88C9B34A710E.kcap", true},
        {"2026-11-09T164120Z-confirm-88C9B34A710E-11.kcap", true},
        {"2026-11-09T164120Z-read-2.kcap", true},
        {"notes.kcap", false},
        {"2026-11-09T164120Z-read.kcap.tmp", false},
        {"2026-11-09T164120Z-read-88c9b34a710e.kcap", false},
        {"2026-11-09T16:41:20Z-read.kcap", false},
        {"2026-11-09T164120Z-read-0.kcap", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_capture_file_name(c.name), c.ours) << c.name;
}

// Fifty captures already there; after one more is saved, fifty remain and the new one is among
// them, whatever the others' names and times say.
TEST(CaptureStore, KeepsTheNewestByTheirRecordedTimeAndAlwaysTheOneJustSaved) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> fill;
        std::vector<std::string> gone;  // besides these, every file there before stays
    };
    auto in_one_second = [](const std::filesystem::path& folder) {
        for (int n = 1; n <= 50; ++n)
            write_timed(folder / (n == 1 ? "2026-01-01T000000Z-read.kcap" : fmt::format("2026-01-01T000000Z-read-{}.kcap", n)),
                        micro_time(0, n * 1000));
    };
    auto later_by_header = [](const std::filesystem::path& folder) {
        // Named in the opposite order to their times: the header's time counts, not the name.
        for (int n = 0; n < 50; ++n)
            write_timed(folder / fmt::format("2026-01-01T0000{:02}Z-read.kcap", n), micro_time(59 - n, 0));
    };
    auto foreign = [](const std::filesystem::path& folder) {
        for (int n = 0; n < 50; ++n) touch(folder / fmt::format("kept by the user {}.kcap", n));
    };
    auto in_the_future = [](const std::filesystem::path& folder) {
        for (int n = 0; n < 50; ++n)
            write_timed(folder / fmt::format("2099-01-01T0000{:02}Z-read.kcap", n), fmt::format("2099-01-01T00:00:{:02}.000000Z", n));
    };
    const Case cases[] = {
        {"fifty in one second", in_one_second, {"2026-01-01T000000Z-read.kcap"}},
        {"names against times", later_by_header, {"2026-01-01T000049Z-read.kcap"}},
        {"fifty foreign names", foreign, {}},
        {"clock set back", in_the_future, {"2099-01-01T000000Z-read.kcap"}},
    };
    for (const auto& c : cases) {
        TempFolder backups;
        auto folder = capture_folder(backups.path);
        std::filesystem::create_directories(folder);
        c.fill(folder);
        std::vector<std::filesystem::path> before;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) before.push_back(entry.path());
        auto saved = save_capture(backups.path, encode_capture(small_capture()), "read", "88C9B34A710E");
        ASSERT_TRUE(saved) << c.name << ": " << saved.error();
        EXPECT_TRUE(std::filesystem::exists(*saved)) << c.name << ": the capture just saved was removed";
        for (const auto& path : before) {
            bool gone = std::ranges::find(c.gone, path_text(path.filename())) != c.gone.end();
            EXPECT_NE(std::filesystem::exists(path), gone) << c.name << ": " << path.filename();
        }
    }
}

// Read back, the file is larger than any capture the reader takes: the save fails, and neither
// the capture nor its temporary file is left.
TEST(CaptureStore, AFailedSaveLeavesNoTemporaryFile) {
    TempFolder backups;
    Bytes too_large(kMaxCaptureBytes + 1, 0);
    auto saved = save_capture(backups.path, too_large, "read", std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().ends_with(": larger than 8 MiB, so not a Kelmora capture file.")) << saved.error();
    EXPECT_TRUE(std::filesystem::is_empty(capture_folder(backups.path)));
}
