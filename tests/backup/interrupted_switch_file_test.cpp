#include "backup/interrupted_switch_file.hpp"
#include "history/kill_plan.hpp"

#include "backup_fixtures.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace kelmora;
using namespace backup_fixtures;
namespace fs = std::filesystem;

namespace {

const std::string kGuid = "{5EC00003-8159-4000-8000-000000000003}";

// A newer MAC record that starts a dword (behind one dead byte), switched off again.
InterruptedSwitch stopped_switch() {
    EfuseDump image = with_bytes(synthetic_image(), 0x23, {0x00, 0x25, 0xC0, 0x00, 0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0F});
    // The dead byte sits at 0x23, so the record starts at 0x24, a multiple of four. The same
    // offset appears as 36 in the JSON edited below.
    auto plan = plan_kill(image, std::vector<uint16_t>{0x24});
    EXPECT_TRUE(plan) << plan.error();
    // A function that returns a value cannot use ASSERT, so a failed plan is reported above and an
    // empty one stands in for it.
    return {kGuid, plan.value_or(ChangePlan{})};
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(InterruptedSwitchFile, IsKeptBesideTheBackupAndReadBackAsThePlanThatStopped) {
    TempFolder temp;
    fs::path path = interrupted_switch_path(temp.path, "88C9B34A710E");
    EXPECT_EQ(path, temp.path / "88C9B34A710E.rtl8159.interrupted.json");
    auto none = load_interrupted_switch(path);
    ASSERT_TRUE(none) << none.error();
    // Two layers: the outer result says whether loading worked, the inner one whether there was a
    // record. A missing file is a success with no record.
    EXPECT_FALSE(*none);

    const InterruptedSwitch record = stopped_switch();
    ASSERT_TRUE(save_interrupted_switch(path, record));
    auto loaded = load_interrupted_switch(path);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(*loaded);
    EXPECT_EQ((*loaded)->interface_guid, kGuid);
    EXPECT_EQ((*loaded)->plan, record.plan);
    // Replaces only the last extension, giving the name ending in .interrupted.tmp; a save must
    // leave no such file behind.
    EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("tmp")));

    ASSERT_TRUE(remove_interrupted_switch(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(remove_interrupted_switch(path)) << "nothing to remove is no failure";
}

TEST(InterruptedSwitchFile, AFileThatDoesNotRebuildThePlanIsRefused) {
    const std::string text = encode_interrupted_switch(stopped_switch());
    // Changes the first match only. If the text is not found, replace() throws std::out_of_range,
    // so a new JSON layout fails the test instead of passing an unchanged file on.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // Each case but the first differs from a loadable file in one place. 65536 is one more than a
    // 16-bit offset can hold, and the added 0 makes the stored hash differ from that of the
    // rebuilt plan.
    const Case cases[] = {
        {"not JSON", "{", "it is not an interrupted switch record of this program."},
        {"another format", replaced("\"format\": 1", "\"format\": 2"),
         "it is not an interrupted switch record of this program."},
        {"format as text", replaced("\"format\": 1", "\"format\": \"1\""),
         "it is not an interrupted switch record of this program."},
        {"offset too large", replaced("\"kill\": [\n    36", "\"kill\": [\n    65536"), "a record offset is malformed."},
        {"image cut short", replaced("\"image\": \"", "\"image\": \"AAAA"), "the image is malformed."},
        {"hash of another plan", replaced("\"plan_sha256\": \"", "\"plan_sha256\": \"0"),
         "the switch-back planned from it is not the one that was recorded."},
    };
    TempFolder temp;
    fs::path path = interrupted_switch_path(temp.path, "88C9B34A710E");
    for (const auto& c : cases) {
        write_text(path, c.text);
        auto loaded = load_interrupted_switch(path);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error(), "Interrupted switch file " + path_text(path) + " cannot be used: " + c.reason)
            << c.name;
    }
}
