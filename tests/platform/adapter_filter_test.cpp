#include "platform/adapter_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace kelmora;
using namespace std::string_view_literals;

namespace {
constexpr const char* kGuid = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
}  // namespace

TEST(AdapterFilter, ExactGuidTest) {
    struct Case { const char* text; bool exact; };
    const Case cases[] = {
        {kGuid, true},
        {"{4d36e972-e325-11ce-bfc1-08002be10318}", true},   // lower-case digits
        {"4D36E972-E325-11CE-BFC1-08002BE10318", false},    // no braces
        {"{4D36E972-E325-11CE-BFC1-08002BE1031}", false},   // 37 characters
        {"{4D36E972-E325-11CE-BFC1-08002BE103188}", false}, // 39 characters
        {"{4D36E972E-325-11CE-BFC1-08002BE10318}", false},  // dash moved
        {"{4D36E972-E325-11CE-BFC1-08002BE1031G}", false},  // not a hex digit
        {"{4D36E972-E325-11CE-BFC1\\08002BE10318}", false}, // a path separator for a dash
        {"}4D36E972-E325-11CE-BFC1-08002BE10318{", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_exact_guid(c.text), c.exact) << c.text;
}

TEST(AdapterFilter, Rtl8159InstanceAndSuffix) {
    struct Case { const char* pnp_id; bool rtl8159; const char* suffix; };
    const Case cases[] = {
        {"USB\\VID_0BDA&PID_815A\\000000000001", true, "000000000001"},
        {"usb\\vid_0bda&pid_815a\\5&1a2b3c4d&0&3", true, "5&1a2b3c4d&0&3"},  // compared upper-cased
        {"USB\\VID_0BDA&PID_8156\\00E04C680001", false, "00E04C680001"},    // another Realtek chip
        {"USB\\VID_0BDA&PID_815", false, "VID_0BDA&PID_815"},
        {"ROOT_NET_0000", false, "ROOT_NET_0000"},                           // no backslash: all of it
        {"PCI\\VEN_10EC&DEV_8125\\01000000684CE00000", false, "01000000684CE00000"},
        {"", false, ""},                                                     // registry value missing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_rtl8159_instance(c.pnp_id), c.rtl8159) << c.pnp_id;
        EXPECT_EQ(instance_suffix(c.pnp_id), c.suffix) << c.pnp_id;
    }
}

TEST(AdapterFilter, UsbRevisionFromHardwareIds) {
    struct Case { std::string_view hardware_ids; const char* revision; };
    const Case cases[] = {
        {"USB\\VID_0BDA&PID_815A&REV_3000\0USB\\VID_0BDA&PID_815A\0"sv, "3000"},
        {"usb\\vid_0bda&pid_815a&rev_30a0\0"sv, "30A0"},
        {"USB\\VID_0BDA&PID_815A&REV_30"sv, "30"},                          // ends two characters after
        {"USB\\VID_0BDA&PID_815A&REV_30\0USB\\VID_0BDA&PID_815A\0"sv, "30"},  // not into the next string
        {"USB\\VID_0BDA&PID_815A&REV_300012\0"sv, "3000"},
        {"USB\\VID_0BDA&PID_815A&REV_1000\0USB\\VID_0BDA&PID_815A&REV_2000\0"sv, "1000"},  // the first one
        {"USB\\VID_0BDA&PID_815A\0USB\\CLASS_FF\0"sv, ""},
        {""sv, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(usb_revision(c.hardware_ids), c.revision) << c.hardware_ids;
}

TEST(AdapterFilter, KeepsOnlyRtl8159WithControlDevice) {
    struct Case { const char* name; AdapterEntry entry; bool has_device; bool keep; bool asked; };
    auto adapter = [](const char* guid, const char* pnp_id) {
        AdapterEntry entry;
        entry.guid = guid;
        entry.pnp_instance_id = pnp_id;
        return entry;
    };
    const Case cases[] = {
        {"served RTL8159", adapter(kGuid, "USB\\VID_0BDA&PID_815A\\000000000001"), true, true, true},
        {"lower-case instance id", adapter(kGuid, "usb\\vid_0bda&pid_815a\\000000000001"), true, true, true},
        {"no control device", adapter(kGuid, "USB\\VID_0BDA&PID_815A\\000000000001"), false, false, true},
        {"other device", adapter(kGuid, "USB\\VID_0BDA&PID_8156\\000000000001"), true, false, false},
        {"no instance id", adapter(kGuid, ""), true, false, false},
        {"name not a GUID", adapter("Loopback", "USB\\VID_0BDA&PID_815A\\000000000001"), true, false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        auto exists = [&](const std::string& guid) { asked.push_back(guid); return c.has_device; };
        EXPECT_EQ(keep_adapter(c.entry, exists), c.keep) << c.name;
        EXPECT_EQ(asked, c.asked ? std::vector<std::string>{kGuid} : std::vector<std::string>{}) << c.name;
    }
}

TEST(AdapterFilter, RunningMacUsesStatedLength) {
    const uint8_t address[8] = {0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0E, 0x01, 0x02};
    struct Case { uint32_t length; const char* text; };
    const Case cases[] = {
        {6, "88C9B34A710E"}, {8, "88C9B34A710E0102"}, {0, ""}, {32, "88C9B34A710E0102"},  // never past 8
    };
    for (const auto& c : cases) EXPECT_EQ(running_mac_text(address, c.length), c.text) << c.length;
}

TEST(AdapterFilter, ControlDeviceNames) {
    EXPECT_EQ(control_device_name(kGuid), "RealTekUsbCard{4D36E972-E325-11CE-BFC1-08002BE10318}");
    EXPECT_EQ(control_device_path(kGuid), "\\\\.\\RealTekUsbCard{4D36E972-E325-11CE-BFC1-08002BE10318}");
}
