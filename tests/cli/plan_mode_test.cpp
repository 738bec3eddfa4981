#include "cli/text_modes.hpp"
#include "planning/append_planner.hpp"
#include "planning/plan_cost.hpp"
#include "planning/plan_document.hpp"
#include "history/switch_back.hpp"
#include "image/synthetic_image.hpp"

#include <gtest/gtest.h>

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

    // What the mode must print for a request that plans.
    static ModeRun planned(const PlanRequest& request, const EfuseDump& image = synthetic_image()) {
        auto proposal =
            propose_change(image, request.mac.value(), request.serial, request.serial_follows_mac, request.serial_none).value();
        const auto& steps = proposal.steps;
        std::string err = proposal.description ? *proposal.description + "\n" : "";
        err += plan_cost_line(steps) + "\n";
        if (auto notes = switch_back_notes(image, steps)) err += *notes + "\n";
        return {0, plan_document(steps) + "\n", err + "plan sha256 " + plan_hash(steps) + "\n"};
    }

    std::filesystem::path dump_path = std::filesystem::path(::testing::TempDir()) /
        (std::string("kelmora-plan-mode-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
};

void expect_run(const ModeRun& got, const ModeRun& want, const char* name) {
    EXPECT_EQ(got.code, want.code) << name;
    EXPECT_EQ(got.out, want.out) << name;
    EXPECT_EQ(got.err, want.err) << name;
}

}  // namespace

TEST_F(PlanMode, MacChangePrintsTheWorkedExample) {
    auto got = run("88C9B34A710F", std::nullopt, std::nullopt);
    expect_run(got, planned({"88C9B34A710F", std::nullopt, false, false}), "mac");
    EXPECT_NE(got.out.find("\"bytes\": \"20C0050F\""), std::string::npos);
    EXPECT_NE(got.out.find("\"program_dword\": \"20FFFFFF\""), std::string::npos);
    EXPECT_EQ(got.err.substr(0, 25), "Costs 4 bytes, 1249 left\n");
}

TEST_F(PlanMode, SerialSelections) {
    const std::string mac = "88C9B34A710E";  // the dump's own MAC when --mac is absent
    struct Case { const char* name; std::optional<std::string> mac, select, custom; ModeRun want; };
    const Case cases[] = {
        {"no options: nothing to change", std::nullopt, std::nullopt, std::nullopt, planned({mac, std::nullopt, false, false})},
        {"follow", "88:c9:b3:4a:71:10", "follow", std::nullopt, planned({"88:c9:b3:4a:71:10", std::nullopt, true, false})},
        {"zeros", std::nullopt, "zeros", std::nullopt, planned({mac, "000000000000000", false, false})},
        {"none", std::nullopt, "none", std::nullopt, planned({mac, std::nullopt, false, true})},
        {"custom", std::nullopt, "custom", "0123456789ABCDE", planned({mac, "0123456789ABCDE", false, false})},
        {"custom in lower case", std::nullopt, "custom", "0123456789abcde",
         {1, "", "serial 0123456789abcde: only 0-9 and upper-case A-F are accepted\n"}},
        {"custom without --custom", std::nullopt, "custom", std::nullopt, {1, "", "--select custom needs --custom SERIAL\n"}},
        {"--custom without custom", std::nullopt, "zeros", "0123456789ABCDE",
         {1, "", "--custom is only used with --select custom\n"}},
        {"unknown selection", std::nullopt, "Follow", std::nullopt, {1, "", "unknown selection Follow\n"}},
        {"multicast MAC", "01005E000001", std::nullopt, std::nullopt,
         {1, "", "MAC 01005E000001: multicast bit set, the Realtek writer refuses it\n"}},
    };
    for (const auto& c : cases) expect_run(run(c.mac, c.select, c.custom), c.want, c.name);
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
    expect_run(got, planned({"8AC9B34A710E", std::nullopt, false, false}, image), "switch-back");
    EXPECT_EQ(count_of(got.out, "\"format\": \"rtl8159-identity-kill-v1\""), 1u);
    EXPECT_EQ(count_of(got.out, "\"format\""), 1u);
    EXPECT_NE(got.out.find("\"kill\": [\n        44\n      ]"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("\"offset\": 44,\n        \"bytes\": \"00000000\""), std::string::npos) << got.out;
    EXPECT_EQ(count_of(got.out, "\"offset\""), 1u);
    EXPECT_NE(got.out.find("\"end_before\": 48,\n    \"end_after\": 48,"), std::string::npos) << got.out;
    EXPECT_EQ(got.err.substr(0, got.err.find("plan sha256")),
              "Costs 0 bytes (free switch-back), 1240 left\n"
              "Going back to \"8A:C9:B3:4A:71:0F\" later costs 4 bytes: this switch-back uses that entry up.\n");
}

TEST_F(PlanMode, AppendsWhenTheNewerRecordCannotBeSwitchedOff) {
    // 20 C0 05 0F at 0x023 has its header in the last byte of dword 8: no safe order.
    EfuseDump image = with_records(synthetic_image(), {{0x20, 0xC0, 0x05, 0x0F}});
    write_dump(image);
    auto got = run(std::string("88:C9:B3:4A:71:0E"), std::nullopt, std::nullopt);
    expect_run(got, planned({"88C9B34A710E", std::nullopt, false, false}, image), "append");
    EXPECT_EQ(count_of(got.out, "\"format\": \"rtl8159-identity-append-v1\""), 1u);
    EXPECT_EQ(count_of(got.out, "\"format\""), 1u);
    EXPECT_NE(got.out.find("\"offset\": 39,\n        \"bytes\": \"20C0050E\""), std::string::npos) << got.out;
    EXPECT_EQ(got.out.find("\"kill"), std::string::npos);
    EXPECT_EQ(got.err.substr(0, got.err.find("plan sha256")),
              "Costs 4 bytes, 1245 left\nGoing back to \"88:C9:B3:4A:71:0F\" later costs 4 bytes.\n");
}
