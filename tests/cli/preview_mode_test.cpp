#include "cli/command_line.hpp"
#include "preview/preview.hpp"

#include "app/frame.hpp"
#include "preview/png_writer.hpp"
#include "backup/backup_store.hpp"
#include "history/propose_change.hpp"
#include "image/synthetic_image.hpp"
#include "system_texts.hpp"
#include "temp_folder.hpp"
#include "app/write_gate.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace kelmora;

namespace {

constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();

// A dump file and the folder a preview of it fabricates its backup in.
struct PreviewFixture {
    TempFolder temp;
    std::filesystem::path folder = temp.path / "rtl8159-preview-1";

    std::string dump_file(const EfuseDump& image, std::string name = "dump.bin") {
        auto path = temp.path / name;
        EXPECT_TRUE(write_file_synced(path, image));
        return path_text(path);
    }

    Result<Preview> build(const EfuseDump& image, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"kelmora", "--preview", dump_file(image)});
        return build_preview(parse_command_line(args).preview, folder, [] {});
    }
};

// The synthetic image after one more PLA record: bits cleared where it was unprogrammed, so it
// can have grown from the synthetic image.
EfuseDump grown_image() {
    EfuseDump image = synthetic_image();
    const uint8_t record[] = {0x21, 0xD3, 0xA0, 0x10, 0x01};
    std::copy(std::begin(record), std::end(record), image.begin() + 0x23);
    return image;
}

// The synthetic image with a bit set that the synthetic image has clear: it cannot be its origin.
EfuseDump foreign_image() {
    EfuseDump image = synthetic_image();
    image[8] = 0x0F;  // the last MAC byte, 0x0E in the synthetic image
    return image;
}

}  // namespace

TEST(Preview, FabricatesAdapterHistoryAndBackupInThePreviewFolder) {
    struct Case { const char* name; EfuseDump dump; EfuseDump base; std::vector<std::string> times; };
    const Case cases[] = {
        {"synthetic", synthetic_image(), synthetic_image(), {"2026-11-09T16:41:20Z"}},
        {"grown", grown_image(), synthetic_image(), {"2026-11-09T16:41:20Z", "2026-11-10T09:47:45Z"}},
        {"foreign", foreign_image(), foreign_image(), {"2026-11-09T16:41:20Z"}},
    };
    for (const auto& c : cases) {
        PreviewFixture fixture;
        auto preview = fixture.build(c.dump);
        ASSERT_TRUE(preview) << c.name << ": " << preview.error();
        const AppState& state = preview->state;
        EXPECT_TRUE(state.preview);
        EXPECT_TRUE(state.administrator);
        ASSERT_EQ(state.adapters.size(), 1u);
        const AdapterEntry& entry = state.adapters[0];
        EXPECT_EQ(entry.guid, "{00000000-0000-0000-0000-000000000005}");
        EXPECT_EQ(entry.friendly_name, "Ethernet 5");
        EXPECT_EQ(entry.description, "Realtek USB 10GbE Family Controller");
        EXPECT_EQ(entry.usb_revision, "3000");
        EXPECT_EQ(entry.pnp_instance_id, "USB\\VID_0BDA&PID_815A\\" + entry.instance_suffix);
        ASSERT_TRUE(state.loaded) << c.name;
        EXPECT_EQ(entry.mac, state.loaded->identity.mac);
        EXPECT_EQ(state.loaded->image, c.dump) << c.name;

        const LoadedBackup* backup = loaded_backup(state);
        ASSERT_TRUE(backup) << c.name << ": " << state.loaded->backup.error();
        EXPECT_EQ(backup->path.parent_path(), fixture.folder) << c.name;
        EXPECT_EQ(backup->first_image, c.base) << c.name;
        EXPECT_EQ(backup->latest_image, c.dump) << c.name;
        EXPECT_EQ(backup->file.first_image.utc, "2026-11-09T16:41:20Z");
        EXPECT_EQ(backup->file.first_image.note, "preview");
        EXPECT_EQ(backup->file.adapter.bcd_device, "3000");
        EXPECT_EQ(backup->file.adapter.chip_tcr, "2020");
        std::vector<std::string> times;
        for (const auto& event : backup->file.history) {
            EXPECT_EQ(event.kind, "read") << c.name;
            times.push_back(event.utc);
        }
        EXPECT_EQ(times, c.times) << c.name;
        EXPECT_EQ(backup->file.last_image.utc, c.times.back()) << c.name;
        EXPECT_TRUE(writing_allowed(state)) << c.name;
    }
}

TEST(Preview, InstanceSuffixIsThePredictedSerialOrThePort) {
    EfuseDump no_serial = propose_change(synthetic_image(), "88C9B34A710E", std::nullopt, false, true)->steps.back().after_image;
    struct Case { const char* what; EfuseDump dump; const char* suffix; };
    const Case cases[] = {
        {"serial follows the MAC", synthetic_image(), "000388C9B34A710E"},
        {"no serial: named by its port", no_serial, "6&2F8A1B3C&0&21"},
    };
    for (const auto& c : cases) {
        PreviewFixture fixture;
        auto preview = fixture.build(c.dump);
        ASSERT_TRUE(preview) << c.what << ": " << preview.error();
        EXPECT_EQ(preview->state.adapters[0].instance_suffix, c.suffix) << c.what;
    }
}

TEST(Preview, NeverPollsNeverStartsAJobAndOpensNoDevice) {
    PreviewFixture fixture;
    auto preview = fixture.build(synthetic_image());
    ASSERT_TRUE(preview) << preview.error();
    AppState& state = preview->state;
    auto log = state.log;
    on_window_created(state);
    state.last_poll -= std::chrono::hours(1);
    frame_update(state);
    EXPECT_FALSE(state.job);
    EXPECT_EQ(state.log, log);
    auto device = state.platform.open_adapter_device(state.adapters[0].guid);
    EXPECT_FALSE(device);
}

TEST(Preview, ScreensAndEditorOptions) {
    PreviewFixture fixture;
    auto choose = fixture.build(synthetic_image());
    ASSERT_TRUE(choose) << choose.error();
    EXPECT_EQ(choose->state.mac_boxes, (std::array<std::string, 6>{"88", "C9", "B3", "4A", "71", "3A"}));
    EXPECT_FALSE(choose->state.review);
    EXPECT_EQ(step_number(choose->state), 2);

    auto review = fixture.build(synthetic_image(), {"--state", "review"});
    ASSERT_TRUE(review) << review.error();
    ASSERT_TRUE(review->state.review);
    EXPECT_FALSE(review->state.review->steps.empty());
    EXPECT_EQ(step_number(review->state), 3);

    // An invalid MAC is refused by the planner: the review stays closed and the run goes on.
    auto refused = fixture.build(synthetic_image(), {"--state", "review", "--mac", "01005E000001"});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_FALSE(refused->state.review);

    auto done = fixture.build(synthetic_image(), {"--state", "done"});
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->state.replug);
    EXPECT_EQ(done->state.replug->changed_guid, "{00000000-0000-0000-0000-000000000005}");
    EXPECT_EQ(done->state.replug->expected_mac, "88C9B34A710E");
    EXPECT_FALSE(done->state.replug->expected_serial);
    EXPECT_FALSE(done->state.replug->unplugged_seen);
    EXPECT_EQ(step_number(done->state), 5);

    auto options = fixture.build(synthetic_image(), {"--tab", "advanced", "--select", "custom", "--mac",
                                                     "02AABBCCDDEE", "--custom", "12-ab-zz-34"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_TRUE(options->state.advanced);
    EXPECT_EQ(options->state.serial_choice, kChoiceCustom);
    EXPECT_EQ(options->state.mac_boxes, (std::array<std::string, 6>{"02", "AA", "BB", "CC", "DD", "EE"}));
    EXPECT_EQ(options->state.custom_serial, "12AB34");
    EXPECT_TRUE(options->state.custom_entered);

    const std::pair<const char*, int> selections[] = {{"follow", 1}, {"custom", 2}, {"zeros", 3}, {"none", 4}};
    for (const auto& [value, choice] : selections) {
        auto selected = fixture.build(synthetic_image(), {"--select", value});
        ASSERT_TRUE(selected) << value << ": " << selected.error();
        EXPECT_EQ(selected->state.serial_choice, choice) << value;
    }
}

TEST(Preview, ShownChangeReadsTheBoxAsAByte) {
    struct Case { const char* box; const char* shown; };
    const Case cases[] = {{"0E", "3A"}, {"34", "00"}, {"ff", "CB"}, {"zz", "34"}, {"", "34"}};
    for (const auto& c : cases) {
        AppState state;
        state.mac_boxes[5] = c.box;
        show_a_change(state);
        EXPECT_EQ(state.mac_boxes[5], c.shown) << c.box;
    }
}

TEST(Preview, FailuresComeInTheOrderOfTheSteps) {
    PreviewFixture fixture;
    std::string missing = path_text(fixture.temp.path / "missing.bin");
    struct Case { std::vector<std::string> args; std::string reason; };
    const Case cases[] = {
        {{"--preview", missing, "--state", "Review"}, missing + ": " + missing_file_text()},
        {{"--preview", missing, "--size", "-5x100"}, "window size -5x100 is outside 1 to 16384 points"},
        {{"--preview", missing, "--size", "0x0"}, "window size 0x0 is outside 1 to 16384 points"},
        {{"--preview", missing, "--size", "1100x0.5"}, "window size 1100x0.5 is outside 1 to 16384 points"},
        {{"--preview", missing, "--size", "1e5x900"}, "window size 100000x900 is outside 1 to 16384 points"},
        {{"--preview"}, ": " + empty_path_text()},
        {{"--preview", fixture.dump_file(EfuseDump(0x100, 0xFF), "short.bin")},
         "eFuse dump is 0x100 bytes, needs at least 0x508"},
        {{"--preview", fixture.dump_file(EfuseDump(2048, 0xFF), "half.bin"), "--state", "x"},
         "A complete 4096-byte RTL8159 binary dump is required"},
        {{"--preview", fixture.dump_file(synthetic_image()), "--state", "Review", "--tab", "Safe"}, "unknown tab Safe"},
        {{"--preview", fixture.dump_file(synthetic_image()), "--state", "Review", "--select", "zero"},
         "unknown selection zero"},
        {{"--preview", fixture.dump_file(synthetic_image()), "--state", "Review"}, "unknown state Review"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "kelmora");
        auto preview = build_preview(parse_command_line(args).preview, fixture.folder, [] {});
        ASSERT_FALSE(preview) << ::testing::PrintToString(c.args);
        EXPECT_EQ(preview.error(), c.reason) << ::testing::PrintToString(c.args);
    }
}

TEST(Preview, GivenBackupIsUsedAsACopyOnlyWhenItHoldsTheDump) {
    PreviewFixture fixture;
    auto real_folder = fixture.temp.path / "backups";
    auto recorded = record_read(real_folder, grown_image(), "3000", 0x2020);
    ASSERT_TRUE(recorded.backup) << recorded.backup.error();
    auto given = recorded.backup->path;
    auto before = read_file_bytes(given);

    auto matching = fixture.build(grown_image(), {"--backup", path_text(given)});
    ASSERT_TRUE(matching) << matching.error();
    const LoadedBackup* copy = loaded_backup(matching->state);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->path.parent_path(), fixture.folder);
    EXPECT_EQ(copy->file, recorded.backup->file);  // its own history, not the fabricated one
    EXPECT_EQ(read_file_bytes(given), before);

    auto other = fixture.build(synthetic_image(), {"--backup", path_text(given)});
    ASSERT_TRUE(other) << other.error();
    const LoadedBackup* generated = loaded_backup(other->state);
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->file.first_image.note, "preview");

    auto unreadable = fixture.build(synthetic_image(), {"--backup", path_text(fixture.temp.path / "none.json")});
    ASSERT_TRUE(unreadable) << unreadable.error();
    EXPECT_EQ(loaded_backup(unreadable->state)->file.first_image.note, "preview");
    EXPECT_EQ(read_file_bytes(given), before);
}

TEST(Preview, EarlierPreviewFolderIsClearedButALinkIsNotFollowed) {
    PreviewFixture fixture;
    std::filesystem::create_directories(fixture.folder);
    ASSERT_TRUE(write_file_synced(fixture.folder / "left-over.txt", Bytes{1}));
    auto preview = fixture.build(synthetic_image());
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_FALSE(std::filesystem::exists(fixture.folder / "left-over.txt"));

    auto elsewhere = fixture.temp.path / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ASSERT_TRUE(write_file_synced(elsewhere / "keep.txt", Bytes{1}));
    std::filesystem::remove_all(fixture.folder);
    std::error_code error;
    std::filesystem::create_directory_symlink(elsewhere, fixture.folder, error);
    if (error) GTEST_SKIP() << "this system cannot make folder links: " << error.message();
    auto again = fixture.build(synthetic_image());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep.txt"));
    EXPECT_FALSE(is_link(fixture.folder));
}

TEST(Preview, WindowSizeAndHeightFit) {
    PreviewFixture fixture;
    struct Case { std::vector<std::string> args; double width, height; bool auto_height; };
    const Case cases[] = {
        {{}, 1100, 860, true},
        {{"--size", "1100x900"}, 1100, 900, false},
        {{"--size", "900x-5"}, 900, 860, true},
        {{"--size", "900x"}, 1100, 860, true},
        {{"--out", "shots/a.png"}, 1100, 860, true},
    };
    for (const auto& c : cases) {
        auto preview = fixture.build(synthetic_image(), c.args);
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(preview->width, c.width) << ::testing::PrintToString(c.args);
        EXPECT_EQ(preview->height, c.height) << ::testing::PrintToString(c.args);
        EXPECT_EQ(preview->settings.auto_height, c.auto_height) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(fixture.build(synthetic_image(), {"--out", "shots/a.png"})->settings.output, "shots/a.png");
}

TEST(PreviewFrames, SettleFitScreenshotAndGiveUp) {
    struct Case { uint32_t frame; std::optional<uint32_t> settled; bool auto_height; PreviewStep want; };
    const Case cases[] = {
        {0, std::nullopt, true, {std::nullopt, false, false, false}},
        {1, std::nullopt, true, {std::nullopt, false, false, false}},
        {2, std::nullopt, true, {2, true, false, false}},
        {2, std::nullopt, false, {2, false, false, false}},
        {9, std::nullopt, true, {9, true, false, false}},
        {3, 2, true, {2, false, false, false}},  // the fit happens once only
        {7, 2, false, {2, false, false, false}},
        {8, 2, false, {2, false, true, false}},
        {9, 2, false, {2, false, false, false}},
        {202, 2, false, {2, false, false, false}},
        {203, 2, false, {2, false, false, true}},
        {kNever, kNever - 100, false, {kNever - 100, false, false, false}},  // saturates: never gives up
    };
    for (const auto& c : cases) {
        PreviewStep got = preview_step(c.frame, c.settled, c.auto_height);
        std::string row = ::testing::PrintToString(std::tuple(c.frame, c.settled, c.auto_height));
        EXPECT_EQ(got.screenshot_frame, c.want.screenshot_frame) << row;
        EXPECT_EQ(got.fit_height, c.want.fit_height) << row;
        EXPECT_EQ(got.save, c.want.save) << row;
        EXPECT_EQ(got.give_up, c.want.give_up) << row;
    }
}

TEST(PreviewMetrics, SortedPhysicalPixelsRoundedAwayFromZero) {
    Metrics metrics{
        {"title:Change", {0.25f, 1.0f, 2.5f, 3.0f}},
        {"review_button", {-0.5f, -1.25f, 0.75f, 10.0f}},
        {"card:Current adapter", {8, 8, 540.5f, 300}},
        {"card:Change", {548, 8, 1092, 300}},
    };
    EXPECT_EQ(metrics_json(metrics, 1.0f), R"({
  "card:Change": [
    548,
    8,
    1092,
    300
  ],
  "card:Current adapter": [
    8,
    8,
    541,
    300
  ],
  "review_button": [
    -1,
    -1,
    1,
    10
  ],
  "title:Change": [
    0,
    1,
    3,
    3
  ]
}
)");
    std::string doubled = metrics_json({{"a", {0.25f, 1.25f, -1.25f, 2.0f}}}, 2.0f);
    EXPECT_NE(doubled.find("    1,\n    3,\n    -3,\n    4\n"), std::string::npos) << doubled;
    EXPECT_EQ(metrics_json({}, 1.0f), "{}\n");
}

TEST(PreviewMetrics, JsonPathReplacesTheExtension) {
    EXPECT_EQ(metrics_path("preview.png"), std::filesystem::path("preview.json"));
    EXPECT_EQ(metrics_path("out/shot"), std::filesystem::path("out/shot.json"));
    EXPECT_EQ(metrics_path("a.b/c.d.png"), std::filesystem::path("a.b/c.d.json"));
}

TEST(PreviewOutput, SavesThePngAndSaysSoOrFails) {
    TempFolder temp;
    Bytes rgba(2 * 3 * 4, 0x40);
    PreviewSettings settings{path_text(temp.path / "p.png"), true};
    std::ostringstream out;
    EXPECT_EQ(save_screenshot(settings, 2, 3, rgba, out), 0);
    EXPECT_EQ(out.str(), "PREVIEW SAVED " + settings.output + " (2x3)\n");
    EXPECT_EQ(read_file_bytes(temp.path / "p.png"), encode_png(2, 3, rgba));

    Metrics metrics{{"storage_bar", {1, 2, 3, 4}}};
    write_metrics(settings, metrics, 1.0f);
    std::string_view json = "{\n  \"storage_bar\": [\n    1,\n    2,\n    3,\n    4\n  ]\n}\n";
    EXPECT_EQ(read_file_bytes(temp.path / "p.json"), Bytes(json.begin(), json.end()));

    PreviewSettings nowhere{path_text(temp.path / "missing" / "p.png"), true};
    write_metrics(nowhere, {}, 1.0f);  // ignored
    std::ostringstream failed;
    EXPECT_EQ(save_screenshot(nowhere, 2, 3, rgba, failed), 1);
    // The reason is the system's own text, which differs between systems.
    std::string start = "PREVIEW FAILED: " + nowhere.output + ": ";
    EXPECT_TRUE(failed.str().starts_with(start) && failed.str().size() > start.size() + 1) << failed.str();

    std::ostringstream timed_out;
    EXPECT_EQ(preview_failed(timed_out, kNoScreenshot, kNoScreenshotExit), 2);
    EXPECT_EQ(timed_out.str(), "PREVIEW FAILED: no screenshot\n");
}
