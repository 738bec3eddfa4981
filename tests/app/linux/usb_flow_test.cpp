// Whole changes over USB: the application, planners, guard and executor unchanged, the register
// requests turned into control transfers and decoded again by a USB-level chip in front of the
// simulated machine's register model. A wrong field on the way shows up as a refused transfer
// or as a wrong register answered.
#include "../flow_fixture.hpp"

#include "device/guard.hpp"
#include "platform/linux/simulated_usb_device.hpp"
#include "platform/linux/usb_transport.hpp"

#include <mutex>

using namespace kelmora;

namespace {

// What went over the wire, and a fault to inject after the chip has acted on a transfer.
struct UsbWire {
    std::mutex lock;
    std::vector<ControlSetup> transfers;
    std::function<std::optional<std::string>(const ControlSetup&, std::span<const uint8_t>)> fault_after;
};

ControlTransfer watched(ControlTransfer chip, std::shared_ptr<UsbWire> wire) {
    return [chip = std::move(chip), wire](const ControlSetup& setup, std::span<uint8_t> data) -> Result<uint32_t> {
        auto decoded = decode_control_transfer(setup);
        EXPECT_TRUE(decoded) << decoded.error();
        auto moved = chip(setup, data);
        std::scoped_lock wire_lock(wire->lock);
        wire->transfers.push_back(setup);
        if (moved && wire->fault_after)
            if (auto fault = wire->fault_after(setup, data)) return fail(*fault);
        return moved;
    };
}

// The network driver read the chip's MAC when it bound, and the kernel keeps the serial string
// the device gave when it was plugged in.
Result<SystemIdentity> system_identity_of(SimulatedMachine& machine, const std::string& guid) {
    std::scoped_lock machine_lock(machine.lock);
    for (const auto& device : machine.devices) {
        std::scoped_lock device_lock(device->lock);
        if (!device->plugged || device->entry.guid != guid) continue;
        const AdapterEntry& entry = device->entry;
        bool has_serial = entry.instance_suffix.find('&') == std::string::npos;
        return SystemIdentity{has_serial ? std::optional(entry.instance_suffix) : std::nullopt,
                              "enx" + entry.mac, entry.mac};
    }
    return fail("The adapter is no longer plugged in.");
}

std::function<Platform(std::shared_ptr<SimulatedMachine>)> over_usb(std::shared_ptr<UsbWire> wire) {
    return [wire](std::shared_ptr<SimulatedMachine> machine) {
        Platform platform = simulated_platform(machine);
        platform.open_adapter_device = [open = platform.open_adapter_device,
                                        wire](const std::string& guid) -> std::expected<Transport, DeviceError> {
            auto register_model = open(guid);
            if (!register_model) return register_model;
            return usb_transport(watched(simulated_usb_device(std::move(*register_model)), wire));
        };
        platform.system_identity = [machine](const std::string& guid) { return system_identity_of(*machine, guid); };
        return platform;
    };
}

bool is_program_of(const ControlSetup& setup, std::span<const uint8_t> data, uint16_t index) {
    return setup.request_type == kVendorOut && setup.value == kRegDd04 && le16(data, 0) == (kCommandProgram | index);
}

}  // namespace

TEST(UsbFlow, ReadBackupMacChangeCustomSerialAndSwitchBackRunOverUsb) {
    auto wire = std::make_shared<UsbWire>();
    Flow flow(over_usb(wire));
    auto device = flow.add(aligned_image(), "Ethernet 4");
    ask_for_two_step_change(flow, *device);
    Written both = write_reviewed_change(flow);
    ASSERT_EQ(both.steps.size(), 2u);
    EXPECT_FALSE(both.steps[0].requests.kill.empty()) << "the first step switches back";
    expect_written_and_confirmed(flow, *device, both, "Applied: MAC 88:C9:B3:4A:71:0E, serial ABCDEF012345678");

    std::scoped_lock wire_lock(wire->lock);
    std::set<uint16_t> write_indexes;
    size_t reads = 0;
    for (const auto& setup : wire->transfers) {
        if (setup.request_type == kVendorIn) ++reads;
        else write_indexes.insert(setup.index);
    }
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(write_indexes, (std::set<uint16_t>{0x0133, 0x0188, 0x01FF})) << "only the three canonical writes";
}

TEST(UsbFlow, AWriteInterruptedAtDwordKStopsForGoodAndTheAdapterKeepsItsIdentity) {
    auto wire = std::make_shared<UsbWire>();
    Flow flow(over_usb(wire));
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    flow.start_and_read();
    const EfuseDump before = flow.state.loaded->image;
    flow.state.serial_choice = kChoiceCustom;
    flow.state.custom_serial = "0123456789ABCDE";
    flow.state.custom_entered = true;

    // Dwords 14 down to 8; the program command of dword 11 reaches the chip, then the transfer
    // times out.
    constexpr uint16_t k = 11;
    wire->fault_after = [](const ControlSetup& setup, std::span<const uint8_t> data) -> std::optional<std::string> {
        if (!is_program_of(setup, data, k)) return std::nullopt;
        return "USB control transfer failed: Operation timed out (LIBUSB_ERROR_TIMEOUT)";
    };
    write_reviewed_change(flow);
    wire->fault_after = nullptr;

    ASSERT_TRUE(flow.state.error);
    EXPECT_TRUE(flow.state.error->starts_with("STOP, NEVER RETRY THIS PLAN. Verified indices [14, 13, 12]; "
                                              "current index 11; "))
        << *flow.state.error;
    EXPECT_NE(flow.state.error->find("LIBUSB_ERROR_TIMEOUT"), std::string::npos) << *flow.state.error;
    EXPECT_FALSE(writing_allowed(flow.state));
    EXPECT_FALSE(flow.state.replug);
    {
        std::scoped_lock device_lock(device->lock);
        EXPECT_EQ(device->model->programmed, (std::vector<uint16_t>{14, 13, 12, 11}))
            << "one program command per dword, none after k";
    }
    EfuseDump now = simulated_image(*device);
    for (uint16_t index : {uint16_t{8}, uint16_t{9}, uint16_t{10}}) EXPECT_EQ(dword_at(now, index), dword_at(before, index)) << index;

    // Unplugged, the adapter is forgotten; plugged back in, it is read again on its own.
    flow.replug(*device);
    ASSERT_TRUE(flow.state.job);
    flow.finish_job();
    ASSERT_TRUE(flow.state.loaded);
    EXPECT_EQ(flow.state.loaded->image, now);
    EXPECT_EQ(flow.state.loaded->identity.mac, "88C9B34A710E") << "the old terminator still hides the new records";
    EXPECT_EQ(serial_display(flow.state.loaded->identity), "000388C9B34A710E");
    EXPECT_FALSE(flow.state.loaded->reread_prompt);
}

TEST(UsbFlow, AnAdapterWhoseIdentityDisagreesIsReadAndBackedUpButNotWritable) {
    Flow flow(over_usb(std::make_shared<UsbWire>()));
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    device->model->pla_mac[5] = 0x0F;  // what a transfer answered from the wrong register could look like
    flow.start_and_read();

    const std::string line = "Writing is disabled because the adapter's identity does not agree: storage MAC "
                             "88:C9:B3:4A:71:0E, chip register D000 MAC 88:C9:B3:4A:71:0F.";
    EXPECT_EQ(flow.state.loaded->identity_disagreement, line);
    EXPECT_TRUE(flow.logged(line));
    EXPECT_TRUE(flow.state.loaded->backup) << "the read is still backed up";
    EXPECT_EQ(write_refusal(flow.state), WriteRefusal::IdentityDisagreement);
}

// Even with the change reviewed and the box ticked, nothing goes out to an adapter whose identity
// disagrees: no job starts and no register write leaves the program.
TEST(UsbFlow, WriteNowOnADisagreeingAdapterSendsNoWrite) {
    auto wire = std::make_shared<UsbWire>();
    Flow flow(over_usb(wire));
    auto device = flow.add(synthetic_image(), "Ethernet 4");
    device->model->pla_mac[5] = 0x0F;
    flow.start_and_read();
    size_t after_read = 0;
    {
        std::scoped_lock wire_lock(wire->lock);
        after_read = wire->transfers.size();
    }

    apply_value(flow.state, ValueKind::Mac, "88C9B34A7123");
    open_review(flow.state);
    flow.state.confirm_ticked = true;
    write_now(flow.state);
    EXPECT_FALSE(flow.state.job);
    std::scoped_lock wire_lock(wire->lock);
    EXPECT_EQ(wire->transfers.size(), after_read) << "nothing reaches the adapter after the read";
}
