// --read and --write through the Linux platform: adapters listed from a sysfs tree, requests sent
// as control transfers to a USB-level chip, identity checked against what the system reports,
// and the replug seen as the port's device going away and coming back.
#include "../adapter_modes_fixture.hpp"

#include "image/hex.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/simulated_usb_device.hpp"
#include "platform/linux/sysfs_fixture.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>

using namespace kelmora;
using ::testing::HasSubstr;

namespace {

constexpr std::string_view kPort = "2-1";

// One RTL8159 on port 2-1 with the network driver bound; plugging it in again gives it a new
// device number and the chip loads its running MAC from the eFuse, as at power-up.
struct UsbMachine {
    SysfsTree tree;
    std::shared_ptr<SimulatedAdapter> chip =
        std::make_shared<SimulatedAdapter>(simulated_adapter(synthetic_image(), kDefaultUnlockPayload));
    std::shared_ptr<std::string> permanent_mac = std::make_shared<std::string>();
    unsigned device_number = 5;

    UsbMachine() { plug_in(); }

    void plug_in() {
        auto stream = parse_stream(chip->image);
        EXPECT_TRUE(stream);
        std::string mac = identity_of(stream->records).mac;
        auto bytes = MacAddress::parse_text(mac);
        std::copy(bytes->bytes.begin(), bytes->bytes.end(), chip->pla_mac.begin());
        *permanent_mac = mac;
        tree.rtl8159(std::string(kPort), device_number++, "0003" + mac);
        std::string lower = mac;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        tree.bind(std::string(kPort), "enx" + lower, mac_colon_form(lower));
    }

    void unplug() { std::filesystem::remove_all(tree.devices / kPort); }

    Platform platform() {
        LinuxSystem system;
        system.sysfs_root = tree.root;
        system.dev_root = "/dev";
        system.may_open = [](const std::filesystem::path&) { return true; };
        system.open_node = [chip = chip](const std::filesystem::path&) -> Result<ControlTransfer> {
            return simulated_usb_device(simulated_transport(chip));
        };
        system.permanent_mac = [mac = permanent_mac](const std::string&) -> Result<std::string> { return *mac; };
        return linux_platform(std::move(system));
    }
};

}  // namespace

TEST(UsbTextModes, ReadThenConfirmedWriteOverUsbEndsApplied) {
    UsbMachine usb;
    TextModes modes([&](std::shared_ptr<SimulatedMachine>) { return usb.platform(); });

    TextRun list = modes.run(RunMode::List);
    EXPECT_EQ(list.out, "enx88c9b34a710e  usb:2-1  88:C9:B3:4A:71:0E  000388C9B34A710E\n"
                        "1 adapter(s) plugged in.\n");

    TextRun dry = modes.run(RunMode::Write, write_options("88C9B34A710F"));
    ASSERT_EQ(dry.code, kExitDone) << dry.err;
    EXPECT_THAT(dry.out, HasSubstr("To write exactly this change run: kelmora --write usb:2-1 --mac 88C9B34A710F "));

    auto unplugged = std::make_shared<bool>(false);
    modes.hand = [&usb, unplugged](AppState&, std::chrono::steady_clock::duration waited) {
        if (waited < std::chrono::seconds(3) && !*unplugged) {
            usb.unplug();
            *unplugged = true;
        } else if (waited >= std::chrono::seconds(3) && *unplugged) {
            usb.plug_in();
            *unplugged = false;
        }
    };
    AdapterOptions confirmed = write_options("88C9B34A710F");
    confirmed.confirm = confirm_digits(dry);
    TextRun run = modes.run(RunMode::Write, confirmed);
    EXPECT_EQ(run.code, kExitDone) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F\n"));
    EXPECT_EQ(usb.chip->programmed, (std::vector<uint16_t>{9, 8}));
}
