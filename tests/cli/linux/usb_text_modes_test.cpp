// --read and --write through the Linux platform: adapters listed from a sysfs tree, requests sent
// as control transfers to a USB-level chip, identity checked against what the system reports,
// and the replug seen as the port's device going away and coming back.
#include "../adapter_modes_fixture.hpp"

#include "../../app/linux/linux_machine.hpp"

#include <gmock/gmock.h>

using namespace kelmora;
using ::testing::HasSubstr;

namespace {

constexpr std::string_view kPort = "2-1";

// One RTL8159 on port 2-1 of the Linux machine; plugging it in again gives it a new device number
// and the chip loads its running MAC from the eFuse, as at power-up.
struct UsbMachine {
    LinuxMachine machine;
    std::shared_ptr<SimulatedAdapter> chip = chip_with(synthetic_image());

    UsbMachine() { plug_in(); }
    void plug_in() { machine.plug(std::string(kPort), chip); }
    void unplug() { machine.unplug(std::string(kPort)); }
    Platform platform() { return linux_platform(machine.system()); }
};

}  // namespace

TEST(UsbTextModes, ReadThenConfirmedWriteOverUsbEndsApplied) {
    UsbMachine usb;
    TextModes modes([&](std::shared_ptr<SimulatedMachine>) { return usb.platform(); });

    TextRun list = modes.run(RunMode::List);
    EXPECT_EQ(list.out, "enx88C9B34A710E  usb:2-1  88:C9:B3:4A:71:0E  000388C9B34A710E\n"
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
