#include "cli/text_modes.hpp"
#include "device/self_test.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kelmora {
namespace {

const char* const kPassed =
    "PASS: packet builders match the reference bytes\n"
    "PASS: dump-mode DD04 allowlist: exactly 1024 normal-read commands\n"
    "PASS: synthetic test image parses: end 0x023, 1253 bytes free, fabricated MAC 88C9B34A710E\n"
    "PASS: MAC change plan (..0E -> ..0F): one 4-byte record, simulated write verified, order 9, 8\n"
    "PASS: revert plan (..0F -> ..0E) appends one record after the first\n"
    "PASS: mid-plan failure leaves new records invisible behind the old terminator\n"
    "PASS: unarmed writes and gated serial requests are refused before any I/O\n"
    "SELF-TEST PASSED (offline, no device opened)\n";

// Runs the self-test mode with the unlock setting given (or unset).
std::pair<int, std::string> self_test_mode_with(const char* unlock_setting) {
    std::ostringstream out;
    int code = run_self_test_mode(unlock_setting ? std::optional<std::string>(unlock_setting) : std::nullopt, out);
    return {code, out.str()};
}

TEST(SelfTest, PassesAllSevenGroupsInOrder) {
    auto lines = run_self_test(kDefaultUnlockPayload);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->size(), 7u);
}

TEST(SelfTestMode, PrintsThePassLinesAndExitsZero) {
    for (const char* setting : {static_cast<const char*>(nullptr), "0A0B0C0D"}) {
        auto [code, printed] = self_test_mode_with(setting);
        EXPECT_EQ(code, 0) << (setting ? setting : "(unset)");
        EXPECT_EQ(printed, kPassed) << (setting ? setting : "(unset)");
    }
}

TEST(SelfTestMode, AMalformedUnlockSettingFailsWithoutShowingIt) {
    auto [code, printed] = self_test_mode_with("12345");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(printed,
              "SELF-TEST FAILED: KELMORA_UNLOCK_PAYLOAD must be exactly 8 hex digits; no adapter was opened\n");
}

}  // namespace
}  // namespace kelmora
