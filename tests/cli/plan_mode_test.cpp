#include "cli/text_modes.hpp"
#include "image/sha256.hpp"
#include "image/synthetic_image.hpp"
#include "planning/append_planner.hpp"
#include "backup/backup_file.hpp"

#include "app/unique_values.hpp"

#include "app/loaded_fixture.hpp"
#include "backup_fixtures.hpp"
#include "scripted_random.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kelmora;

namespace {

struct ModeRun {
    int code;
    std::string out, err;
};

class PlanMode : public ::testing::Test {
protected:
    void SetUp() override { write_dump(synthetic_image()); }
    void write_dump(const EfuseDump& image) {
        std::ofstream file(dump_path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    void TearDown() override { std::filesystem::remove(dump_path); }

    ModeRun run(std::optional<std::string> mac, std::optional<std::string> select, std::optional<std::string> custom) {
        std::ostringstream out, err;
        int code = run_plan_mode({dump_path.string(), mac, select, custom}, out, err);
        return {code, out.str(), err.str()};
    }

    std::filesystem::path dump_path = std::filesystem::path(::testing::TempDir()) /
        (std::string("kelmora-plan-mode-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
};

void expect_run(const ModeRun& got, const ModeRun& want, const char* name) {
    EXPECT_EQ(got.code, want.code) << name;
    EXPECT_EQ(got.out, want.out) << name;
    EXPECT_EQ(got.err, want.err) << name;
}

// A run that planned: exit 0, the document on the output, and on the error stream the texts
// `err` starts with, then the document's hash as the last line.
void expect_planned(const ModeRun& got, const std::string& err, const char* name) {
    EXPECT_EQ(got.code, 0) << name << ": " << got.err;
    ASSERT_TRUE(got.out.ends_with("]\n")) << name << ": " << got.out;
    std::string document = got.out.substr(0, got.out.size() - 1);
    std::string hash = sha256_hex(std::span(reinterpret_cast<const uint8_t*>(document.data()), document.size()));
    EXPECT_EQ(got.err, err + "plan sha256 " + hash + "\n") << name;
}

}  // namespace

TEST_F(PlanMode, MacChangePrintsTheWorkedExample) {
    auto got = run("88C9B34A710F", std::nullopt, std::nullopt);
    expect_planned(got, "Costs 4 bytes, 1249 left\nGoing back to \"88:C9:B3:4A:71:0E\" later costs 4 bytes.\n", "mac");
    EXPECT_TRUE(got.out.starts_with("[\n  {\n    \"format\": \"rtl8159-identity-append-v1\",\n")) << got.out;
    EXPECT_NE(got.out.find("\"bytes\": \"20C0050F\""), std::string::npos);
    EXPECT_NE(got.out.find("\"program_dword\": \"20FFFFFF\""), std::string::npos);
}

TEST_F(PlanMode, SerialSelections) {
    // Without --mac the dump's own MAC 88C9B34A710E is kept.
    struct Planned { const char* name; std::optional<std::string> mac, select, custom; const char* requests; const char* err; };
    const Planned planned[] = {
        {"follow", "88:c9:b3:4a:71:10", "follow", std::nullopt,
         "\"requests\": {\n      \"mac\": \"88C9B34A7110\","
         "\n      \"serial\": null,\n      \"serial_follows_mac\": true\n    }",
         "Costs 4 bytes, 1249 left\nGoing back to \"88:C9:B3:4A:71:0E\" later costs 4 bytes.\n"},
        {"zeros", std::nullopt, "zeros", std::nullopt,
         "\"requests\": {\n      \"mac\": \"88C9B34A710E\","
         "\n      \"serial\": \"000000000000000\",\n      \"serial_follows_mac\": false\n    }",
         "Costs 25 bytes, 1228 left\nSwitching back to \"follows MAC\" later stays free.\n"},
        {"none", std::nullopt, "none", std::nullopt,
         "\"requests\": {\n      \"mac\": \"88C9B34A710E\","
         "\n      \"serial\": null,\n      \"serial_follows_mac\": false,\n      \"serial_none\": true\n    }",
         "Costs 4 bytes, 1249 left\nGoing back to \"follows MAC\" later costs 4 bytes.\n"},
        {"custom", std::nullopt, "custom", "0123456789ABCDE",
         "\"requests\": {\n      \"mac\": \"88C9B34A710E\","
         "\n      \"serial\": \"0123456789ABCDE\",\n      \"serial_follows_mac\": false\n    }",
         "Costs 25 bytes, 1228 left\nSwitching back to \"follows MAC\" later stays free.\n"},
    };
    for (const auto& c : planned) {
        auto got = run(c.mac, c.select, c.custom);
        expect_planned(got, c.err, c.name);
        EXPECT_TRUE(got.out.starts_with("[\n  {\n    \"format\": \"rtl8159-identity-append-v1\",\n")) << c.name << ": " << got.out;
        EXPECT_NE(got.out.find(c.requests), std::string::npos) << c.name << ": " << got.out;
    }

    // No options: one step that adds nothing and writes nothing.
    auto nothing = run(std::nullopt, std::nullopt, std::nullopt);
    expect_planned(nothing, "Costs 0 bytes, 1253 left\n", "no options");
    EXPECT_NE(nothing.out.find("\"end_before\": 35,\n    \"end_after\": 35,"), std::string::npos) << nothing.out;
    EXPECT_NE(nothing.out.find("\"records\": [],\n    \"dwords\": [],\n    \"execution_order\": [],"), std::string::npos)
        << nothing.out;

    struct Refused { const char* name; std::optional<std::string> mac, select, custom; const char* err; };
    const Refused refused[] = {
        {"custom in lower case", std::nullopt, "custom", "0123456789abcde",
         "serial 0123456789abcde: only 0-9 and upper-case A-F are accepted\n"},
        {"custom without --custom", std::nullopt, "custom", std::nullopt, "--select custom needs --custom SERIAL\n"},
        {"--custom without custom", std::nullopt, "zeros", "0123456789ABCDE", "--custom is only used with --select custom\n"},
        {"unknown selection", std::nullopt, "Follow", std::nullopt, "unknown selection Follow\n"},
        {"multicast MAC", "01005E000001", std::nullopt, std::nullopt,
         "MAC 01005E000001: multicast bit set, the Realtek writer refuses it\n"},
    };
    for (const auto& c : refused) expect_run(run(c.mac, c.select, c.custom), {1, "", c.err}, c.name);
}

// "--mac unique": the dump's own MACs and every MAC of the backups folder are drawn past; the
// chosen MAC is the first line, and the plan is the plan for it.
TEST_F(PlanMode, UniqueMacIsDrawnPastTheDumpsAndTheBackupsMacs) {
    TempFolder backups;
    auto other = synthetic_image();
    const uint8_t other_mac[] = {0x25, 0xC0, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    std::copy(std::begin(other_mac), std::end(other_mac), other.begin());
    auto other_now = *plan_append(other, PlanRequest{"88C9B3123456", std::nullopt, false, false});
    std::ofstream(backups.path / "0011223344AA.rtl8159.json")
        << encode_backup(backup_fixtures::valid_backup(other, other_now.after_image));

    auto script = std::make_shared<ScriptedRandom>(ScriptedRandom{{"0000004A710E", "000000123456", "000000654321"}});
    std::ostringstream out, err;
    int code = run_plan_mode({dump_path.string(), "unique", std::nullopt, std::nullopt}, out, err,
                             UniqueMacSource{backups.path, scripted_random(script)});
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(script->calls, 3u);
    EXPECT_TRUE(err.str().starts_with("New unique MAC: 88:C9:B3:65:43:21\nCosts 6 bytes, 1247 left\n")) << err.str();
    EXPECT_NE(out.str().find("\"mac\": \"88C9B3654321\""), std::string::npos) << out.str();

    // Nothing unused: the message, no plan.
    script = std::make_shared<ScriptedRandom>(ScriptedRandom{{"0000004A710E"}});
    std::ostringstream none_out, none_err;
    code = run_plan_mode({dump_path.string(), "unique", std::nullopt, std::nullopt}, none_out, none_err,
                         UniqueMacSource{backups.path, scripted_random(script)});
    expect_run({code, none_out.str(), none_err.str()},
               {1, "", "No unused MAC address was found in 64 draws; nothing was changed.\n"}, "exhausted");
}

namespace {

// The image of another adapter (factory MAC 0011223344AA) that was given the MAC.
EfuseDump other_adapter_with_mac(const std::string& mac) {
    auto other = backup_fixtures::with_bytes(synthetic_image(), 0x00,
                                             {0x25, 0xC0, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA});
    return plan_append(other, PlanRequest{mac, std::nullopt, false, false})->after_image;
}

std::string backup_text_with_mac(const std::string& mac) {
    auto image = other_adapter_with_mac(mac);
    return encode_backup(backup_fixtures::valid_backup(image, image));
}

// What one side made of the same draws: the MAC it chose, how many draws it took, and the line
// naming the backup files it could not read.
struct Drawn {
    std::string mac;
    size_t draws = 0;
    std::optional<std::string> unreadable_line;
    bool operator==(const Drawn&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Drawn& drawn) {
    return out << drawn.mac << " after " << drawn.draws << " draws, " << drawn.unreadable_line.value_or("(no line)");
}

}  // namespace

// The window's button and "--mac unique" take the backed-up values from one place: for the
// same folder they avoid the same MACs and name the same unreadable files.
TEST_F(PlanMode, UniqueMacAvoidsWhatTheWindowAvoidsAndNamesWhatItCouldNotRead) {
    TempFolder backups;
    const std::string cut = backup_text_with_mac("88C9B3CCCCCC").substr(0, 200);
    const std::pair<const char*, std::string> files[] = {
        {"0011223344A1.rtl8159.json", backup_text_with_mac("88C9B3123456")},
        {"0011223344A2.rtl8159.json", backup_text_with_mac("88C9B3AAAAAA") + std::string(1, '\0')},
        {"0011223344A3.rtl8159.json", "{\n  \"origin\": \"newer\"," + backup_text_with_mac("88C9B3BBBBBB").substr(1)},
        {"0011223344A4.rtl8159.json", cut},
    };
    for (const auto& [name, text] : files) std::ofstream(backups.path / name, std::ios::binary) << text;
    const std::vector<std::string> draws = {"0000004A710E", "000000123456", "000000AAAAAA", "000000BBBBBB",
                                            "000000CCCCCC"};
    const Drawn want{"88C9B3CCCCCC", 5,
                     "1 backup file could not be read: 0011223344A4.rtl8159.json: Backup file is corrupt: " +
                         parse_backup(cut).error() + ". Its values are not excluded."};

    auto script = std::make_shared<ScriptedRandom>(ScriptedRandom{draws});
    std::ostringstream out, err;
    int code = run_plan_mode({dump_path.string(), "unique", std::nullopt, std::nullopt}, out, err,
                             UniqueMacSource{backups.path, scripted_random(script)});
    EXPECT_EQ(code, 0) << err.str();
    // The line naming the unreadable file, then the chosen MAC.
    std::istringstream lines(err.str());
    std::string named, chosen;
    std::getline(lines, named);
    std::getline(lines, chosen);
    std::erase(chosen, ':');
    Drawn command_line{chosen.substr(std::string_view("New unique MAC ").size()), script->calls, named};
    EXPECT_EQ(command_line, want) << "the command line: " << err.str();

    AppState window = loaded_state(synthetic_image());
    window.backup_folder = backups.path;
    window.adapters = {window.loaded->entry};
    script = std::make_shared<ScriptedRandom>(ScriptedRandom{draws});
    window.random = scripted_random(script);
    new_unique_mac(window);
    std::string boxes;
    for (const auto& box : window.mac_boxes) boxes += box;
    EXPECT_EQ((Drawn{boxes, script->calls, window.unreadable_backups}), want) << "the window";
    EXPECT_NE(std::ranges::find(window.log, *want.unreadable_line), window.log.end()) << "the window's log";
}

TEST_F(PlanMode, RefusesDumpsItCannotPlan) {
    std::filesystem::resize_file(dump_path, 0x508);
    expect_run(run(std::nullopt, "none", std::nullopt), {1, "", "A complete 4096-byte RTL8159 binary dump is required\n"},
               "short dump");
    std::filesystem::remove(dump_path);
    auto missing = run("88C9B34A710F", std::nullopt, std::nullopt);
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find(dump_path.string()), std::string::npos);
}

namespace {

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

EfuseDump with_records(EfuseDump image, std::initializer_list<Bytes> records) {
    size_t at = parse_stream(image)->end;
    for (const auto& record : records) {
        std::copy(record.begin(), record.end(), image.begin() + static_cast<long>(at));
        at += record.size();
    }
    return image;
}

}  // namespace

TEST_F(PlanMode, SwitchesBackToAStoredMacForFree) {
    EfuseDump image = with_records(synthetic_image(), {{0x25, 0xC0, 0x00, 0x8A, 0xC9, 0xB3, 0x4A, 0x71, 0x0E}, {0x20, 0xC0, 0x05, 0x0F}});
    write_dump(image);
    auto got = run("8A:C9:B3:4A:71:0E", std::nullopt, std::nullopt);
    EXPECT_EQ(count_of(got.out, "\"format\": \"rtl8159-identity-kill-v1\""), 1u);
    EXPECT_EQ(count_of(got.out, "\"format\""), 1u);
    EXPECT_NE(got.out.find("\"kill\": [\n        44\n      ]"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("\"offset\": 44,\n        \"bytes\": \"00000000\""), std::string::npos) << got.out;
    EXPECT_EQ(count_of(got.out, "\"offset\""), 1u);
    EXPECT_NE(got.out.find("\"end_before\": 48,\n    \"end_after\": 48,"), std::string::npos) << got.out;
    expect_planned(got,
                   "Costs 0 bytes (free switch-back), 1240 left\n"
                   "Going back to \"8A:C9:B3:4A:71:0F\" later costs 4 bytes: this switch-back uses that entry up.\n",
                   "switch-back");
}

TEST_F(PlanMode, AppendsWhenTheNewerRecordCannotBeSwitchedOff) {
    // 20 C0 05 0F at 0x023 has its header in the last byte of dword 8: no safe order.
    EfuseDump image = with_records(synthetic_image(), {{0x20, 0xC0, 0x05, 0x0F}});
    write_dump(image);
    auto got = run(std::string("88:C9:B3:4A:71:0E"), std::nullopt, std::nullopt);
    EXPECT_EQ(count_of(got.out, "\"format\": \"rtl8159-identity-append-v1\""), 1u);
    EXPECT_EQ(count_of(got.out, "\"format\""), 1u);
    EXPECT_NE(got.out.find("\"offset\": 39,\n        \"bytes\": \"20C0050E\""), std::string::npos) << got.out;
    EXPECT_EQ(got.out.find("\"kill"), std::string::npos);
    expect_planned(got, "Costs 4 bytes, 1245 left\nGoing back to \"88:C9:B3:4A:71:0F\" later costs 4 bytes.\n", "append");
}
