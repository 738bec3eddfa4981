// New unique MACs and serials: the bit rules, the exclusions and a bounded search.
#include "image/unique_value.hpp"

#include "scripted_random.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

const MacAddress kCurrent = *MacAddress::parse_text("88C9B34A710E");

struct Drawn {
    std::string value;  // the MAC or serial, or the message
    size_t draws = 0;
};

Drawn draw_mac(MacMode mode, const MacAddress& current, std::vector<std::string> draws,
               std::vector<std::string> excluded) {
    auto script = std::make_shared<ScriptedRandom>(ScriptedRandom{std::move(draws)});
    auto mac = unique_mac(mode, current, excluded, scripted_random(script));
    return {mac ? mac->canonical() : mac.error(), script->calls};
}

Drawn draw_serial(std::vector<std::string> draws, std::vector<std::string> excluded) {
    auto script = std::make_shared<ScriptedRandom>(ScriptedRandom{std::move(draws)});
    auto serial = unique_serial(excluded, scripted_random(script));
    return {serial ? *serial : serial.error(), script->calls};
}

const std::string kNoMacLeft = "No unused MAC address was found in 64 draws; nothing was changed.";
const std::string kNoSerialLeft = "No unused serial was found in 64 draws; nothing was changed.";

}  // namespace

TEST(UniqueMac, FollowsTheModesBitRulesAndSkipsEveryExcludedValue) {
    struct Case {
        const char* what;
        MacMode mode;
        MacAddress current;
        std::vector<std::string> draws;
        std::vector<std::string> excluded;
        Drawn want;
    };
    const Case cases[] = {
        {"Safe keeps the maker part", MacMode::Safe, kCurrent, {"FFFFFF123456"}, {}, {"88C9B3123456", 1}},
        {"Safe draws past the current MAC and an excluded one in another spelling", MacMode::Safe, kCurrent,
         {"0000004A710E", "000000ABCDEF", "000000ABCDF0"}, {"88C9B34A710E", "88:c9:b3:ab:cd:ef"},
         {"88C9B3ABCDF0", 3}},
        {"Safe never gives all zeros", MacMode::Safe, *MacAddress::parse_text("000000000001"),
         {"000000000000", "000000000001"}, {}, {"000000000001", 2}},
        {"Advanced clears the multicast bit and sets the local bit", MacMode::Advanced, kCurrent, {"FFFFFFFFFFFF"}, {},
         {"FEFFFFFFFFFF", 1}},
        {"Advanced turns zeros into a local unicast address", MacMode::Advanced, kCurrent, {"000000000000"}, {},
         {"020000000000", 1}},
        {"Advanced keeps the other random bits", MacMode::Advanced, kCurrent, {"A51122334455"}, {},
         {"A61122334455", 1}},
        {"Advanced skips excluded values", MacMode::Advanced, kCurrent, {"021122334455", "031122334456"},
         {"021122334455"}, {"021122334456", 2}},
        {"a source that only repeats an excluded value ends with a message", MacMode::Safe, kCurrent,
         {"0000004A710E"}, {"88C9B34A710E"}, {kNoMacLeft, kUniqueDraws}},
        {"a multicast maker part can never be written", MacMode::Safe, MacAddress{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}},
         {"000000123456"}, {}, {kNoMacLeft, kUniqueDraws}},
    };
    for (const auto& c : cases) {
        Drawn got = draw_mac(c.mode, c.current, c.draws, c.excluded);
        EXPECT_EQ(got.value, c.want.value) << c.what;
        EXPECT_EQ(got.draws, c.want.draws) << c.what;
    }
}

TEST(UniqueMac, NearlyFullSpaceEndsWithAMessage) {
    // Every MAC with this maker part but one is taken; the source keeps drawing taken ones.
    std::vector<std::string> excluded;
    for (int i = 0; i < 4096; ++i) excluded.push_back(fmt::format("88C9B3000{:03X}", i));
    std::vector<std::string> draws;
    for (int i = 0; i < 200; ++i) draws.push_back(fmt::format("000000000{:03X}", i));
    Drawn got = draw_mac(MacMode::Safe, kCurrent, draws, excluded);
    EXPECT_EQ(got.value, kNoMacLeft);
    EXPECT_EQ(got.draws, size_t{kUniqueDraws});
}

TEST(UniqueMac, AFailingRandomSourceIsTheMessage) {
    auto mac = unique_mac(MacMode::Safe, kCurrent, {}, [](std::span<uint8_t>) -> Status {
        return fail("The system's random source failed: no entropy");
    });
    ASSERT_FALSE(mac);
    EXPECT_EQ(mac.error(), "The system's random source failed: no entropy");
}

TEST(UniqueSerial, DrawsFifteenDigitsPastZerosMacSerialsAndExcludedValues) {
    struct Case {
        const char* what;
        std::vector<std::string> draws;
        std::vector<std::string> excluded;
        Drawn want;
    };
    const Case cases[] = {
        {"sixty bits as fifteen digits", {"F123456789ABCDEF"}, {}, {"123456789ABCDEF", 1}},
        {"all zeros is a setting of its own", {"F000000000000000", "0000000000000001"}, {}, {"000000000000001", 2}},
        {"a serial that reads as a MAC's is skipped", {"0003112233445566", "0004112233445566"}, {},
         {"004112233445566", 2}},
        {"excluded serials are skipped, in any case", {"0ABCDEF012345678", "0ABCDEF012345679"}, {"abcdef012345678"},
         {"ABCDEF012345679", 2}},
        {"only excluded draws end with a message", {"0ABCDEF012345678"}, {"ABCDEF012345678"},
         {kNoSerialLeft, kUniqueDraws}},
    };
    for (const auto& c : cases) {
        Drawn got = draw_serial(c.draws, c.excluded);
        EXPECT_EQ(got.value, c.want.value) << c.what;
        EXPECT_EQ(got.draws, c.want.draws) << c.what;
        if (got.value.size() == kSerialDigits) {
            EXPECT_TRUE(check_custom_serial(got.value)) << c.what;
        }
    }
}
