// The identity check before writing over a new register path: every witness, each differing.
#include "app/identity_check.hpp"

#include "app/app_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace kelmora;

namespace {

const MacAddress kMac = *MacAddress::parse_text("88C9B34A710E");
const MacAddress kOtherMac = *MacAddress::parse_text("88C9B34A710F");
constexpr const char* kSerial = "000388C9B34A710E";

Identity stored(std::string mac = "88C9B34A710E", int serial_index = kSerialFollowsMac,
                std::optional<std::string> prediction = kSerial) {
    Identity id;
    id.mac = std::move(mac);
    id.serial_index = serial_index;
    id.effective_serial_prediction = std::move(prediction);
    return id;
}

SystemIdentity bound(std::optional<std::string> serial = kSerial, std::string permanent = "88C9B34A710E") {
    return SystemIdentity{std::move(serial), "enx88c9b34a710e", std::move(permanent)};
}

SystemIdentity unbound(std::optional<std::string> serial = kSerial) {
    return SystemIdentity{std::move(serial), std::nullopt, std::nullopt};
}

constexpr std::string_view kPrefix = "Writing is disabled because the adapter's identity does not agree: ";

// When the chip and the system agree on a MAC the storage does not hold.
std::string pass_through_sentence(std::string_view mac) {
    return fmt::format(" The chip and the system agree on {}: the system has set it as a pass-through MAC for this "
                       "adapter, as some laptops and docks do, and writing needs MAC pass-through turned off (in the "
                       "firmware settings) or another machine; or the storage was changed since the adapter was "
                       "plugged in, and plugging it in again loads it.", mac);
}

struct IdentityCase {
    const char* name;
    Identity stored;
    MacAddress chip;
    Result<SystemIdentity> system;
    std::optional<std::string> want;  // after the prefix; none when writing may go on
};

const IdentityCase kCases[] = {
    {"all equal", stored(), kMac, bound(), std::nullopt},
    {"serials compare without case", stored("88C9B34A710E", 6, "ABCDEF012345678"), kMac, bound("abcdef012345678"),
     std::nullopt},
    {"storage MAC differs", stored("88C9B34A7110"), kMac, bound(),
     "storage MAC 88:C9:B3:4A:71:10, chip register D000 MAC 88:C9:B3:4A:71:0E, permanent MAC of enx88c9b34a710e "
     "88:C9:B3:4A:71:0E." + pass_through_sentence("88:C9:B3:4A:71:0E")},
    {"pass-through MAC in D000 and the interface", stored(), kOtherMac, bound(kSerial, "88C9B34A710F"),
     "storage MAC 88:C9:B3:4A:71:0E, chip register D000 MAC 88:C9:B3:4A:71:0F, permanent MAC of enx88c9b34a710e "
     "88:C9:B3:4A:71:0F." + pass_through_sentence("88:C9:B3:4A:71:0F")},
    {"chip MAC differs", stored(), kOtherMac, bound(),
     "storage MAC 88:C9:B3:4A:71:0E, chip register D000 MAC 88:C9:B3:4A:71:0F."},
    {"permanent MAC differs", stored(), kMac, bound(kSerial, "88C9B34A710F"),
     "storage MAC 88:C9:B3:4A:71:0E, permanent MAC of enx88c9b34a710e 88:C9:B3:4A:71:0F."},
    {"device serial differs", stored(), kMac, bound("000388C9B34A7100"),
     "the storage predicts USB serial 000388C9B34A710E, the device reports 000388C9B34A7100."},
    {"device reports no serial", stored(), kMac, bound(std::nullopt),
     "the storage predicts USB serial 000388C9B34A710E, the device reports none."},
    {"storage MAC incomplete", stored("88C9B34A71??"), kMac, bound(),
     "storage MAC 88:C9:B3:4A:71:??, chip register D000 MAC 88:C9:B3:4A:71:0E, permanent MAC of enx88c9b34a710e "
     "88:C9:B3:4A:71:0E." + pass_through_sentence("88:C9:B3:4A:71:0E")},
    {"no interface, serial agrees", stored(), kMac, unbound(), std::nullopt},
    {"no interface, serial differs", stored(), kMac, unbound("X"),
     "the storage predicts USB serial 000388C9B34A710E, the device reports X."},
    {"no interface, chip MAC differs", stored(), kOtherMac, unbound(),
     "storage MAC 88:C9:B3:4A:71:0E, chip register D000 MAC 88:C9:B3:4A:71:0F."},
    {"no predicted serial, MACs agree", stored("88C9B34A710E", kSerialNone, std::nullopt), kMac, bound(std::nullopt),
     std::nullopt},
    {"unpredictable serial, MACs agree", stored("88C9B34A710E", kSerialFollowsMac, "[bcdDevice-prefix]88C9B34A710E"),
     kMac, bound("310488C9B34A710E"), std::nullopt},
    {"no predicted serial and no interface", stored("88C9B34A710E", kSerialNone, std::nullopt), kMac,
     unbound(std::nullopt),
     "no network interface is bound to it and its storage predicts no USB serial, so nothing outside the register "
     "path confirms which adapter this is."},
};

}  // namespace

TEST(IdentityCheck, WritingNeedsEveryWitnessToAgree) {
    for (const auto& c : kCases) {
        auto got = identity_disagreement(c.stored, c.chip, c.system);
        if (!c.want) {
            EXPECT_EQ(got, std::nullopt) << c.name;
            continue;
        }
        EXPECT_EQ(got, std::string(kPrefix) + *c.want) << c.name;
    }
}

TEST(IdentityCheck, ASystemThatCannotAnswerKeepsWritingDisabled) {
    auto got = identity_disagreement(stored(), kMac, fail("The adapter at usb:2-1 is no longer plugged in."));
    EXPECT_EQ(got, "Writing is disabled because the system could not confirm the adapter's identity: The adapter at "
                   "usb:2-1 is no longer plugged in.");
}
