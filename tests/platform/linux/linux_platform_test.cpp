// The Linux platform on a fixture sysfs tree, with the system calls standing in: what is
// opened, when nothing may be, and what the system says about an adapter.
#include "platform/linux/linux_platform.hpp"

#include "device/simulated_adapter.hpp"
#include "image/hex.hpp"
#include "image/synthetic_image.hpp"
#include "platform/linux/simulated_usb_device.hpp"
#include "platform/linux/sysfs_discovery.hpp"
#include "sysfs_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

// The machine's calls, recording what they are asked.
struct Calls {
    std::vector<fs::path> opened;
    std::vector<std::string> asked_permanent_mac;
    bool may_open = true;
    Result<std::string> permanent = "88C9B34A7008";
};

LinuxSystem fixture_system(const SysfsTree& tree, std::shared_ptr<Calls> calls) {
    LinuxSystem system;
    system.sysfs_root = tree.root;
    system.dev_root = "/dev";
    system.may_open = [calls](const fs::path&) { return calls->may_open; };
    system.open_node = [calls](const fs::path& node) -> Result<ControlTransfer> {
        calls->opened.push_back(node);
        auto model = std::make_shared<SimulatedAdapter>(simulated_adapter(synthetic_image(), kDefaultUnlockPayload));
        return simulated_usb_device(simulated_transport(model));
    };
    system.permanent_mac = [calls](const std::string& name) {
        calls->asked_permanent_mac.push_back(name);
        return calls->permanent;
    };
    return system;
}

struct LinuxMachine {
    SysfsTree tree;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    Platform platform;

    LinuxMachine() {
        tree.rtl8159("2-1.3", 5, "000388C9B34A7008");
        tree.bind("2-1.3", "enx88c9b34a7008", "88:c9:b3:4a:70:08");
        tree.rtl8159("2-2", 9, std::nullopt);
        platform = linux_platform(fixture_system(tree, calls));
    }
};

}  // namespace

TEST(LinuxPlatform, ListsTheAdaptersAndReadsOneOverUsb) {
    LinuxMachine machine;
    auto listed = machine.platform.list_adapters();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].guid, "usb:2-1.3");

    auto transport = machine.platform.open_adapter_device("usb:2-1.3");
    ASSERT_TRUE(transport) << transport.error().message;
    EXPECT_EQ(machine.calls->opened, std::vector<fs::path>{"/dev/bus/usb/002/005"});
    ControlDevice device = make_control_device(*transport, DeviceMode::StateOnly, kDefaultUnlockPayload);
    auto snapshot = take_snapshot(device);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(hex_compact(snapshot->mac), "88C9B34A710E");
}

TEST(LinuxPlatform, WithoutAccessNothingIsOpenedAndTheLineSaysHowToGetIt) {
    LinuxMachine machine;
    machine.calls->may_open = false;
    auto transport = machine.platform.open_adapter_device("usb:2-1.3");
    ASSERT_FALSE(transport);
    EXPECT_EQ(transport.error(),
              (DeviceError{"No access to the adapter's USB device /dev/bus/usb/002/005. Install the udev rule "
                           "packaging/70-kelmora.rules: sudo cp packaging/70-kelmora.rules /etc/udev/rules.d/ && sudo "
                           "udevadm control --reload-rules, then plug the adapter in again. Or run kelmora as root, "
                           "which keeps its backups in backups.",
                           DeviceErrorKind::CallFailed}));
    EXPECT_TRUE(machine.calls->opened.empty());
}

TEST(LinuxPlatform, OnlyAPluggedInAdapterByItsPortIsOpened) {
    LinuxMachine machine;
    struct Case {
        const char* identifier;
        DeviceError want;
    } cases[] = {
        {"{5EC00001-8159-4000-8000-000000000001}", {std::string(kBadUsbIdentifier), DeviceErrorKind::Plain}},
        {"usb:2-1.3/../../2-2", {std::string(kBadUsbIdentifier), DeviceErrorKind::Plain}},
        {"usb:3-1", {"The adapter at usb:3-1 is no longer plugged in.", DeviceErrorKind::CallFailed}},
    };
    for (const auto& c : cases) {
        auto transport = machine.platform.open_adapter_device(c.identifier);
        ASSERT_FALSE(transport) << c.identifier;
        EXPECT_EQ(transport.error(), c.want) << c.identifier;
    }
    EXPECT_TRUE(machine.calls->opened.empty());
}

TEST(LinuxPlatform, TheSystemsViewOfAnAdapter) {
    LinuxMachine machine;
    auto bound = machine.platform.system_identity("usb:2-1.3");
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(*bound, (SystemIdentity{"000388C9B34A7008", "enx88c9b34a7008", "88C9B34A7008"}));

    auto unbound = machine.platform.system_identity("usb:2-2");
    ASSERT_TRUE(unbound) << unbound.error();
    EXPECT_EQ(*unbound, (SystemIdentity{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(machine.calls->asked_permanent_mac, std::vector<std::string>{"enx88c9b34a7008"});

    EXPECT_EQ(machine.platform.system_identity("usb:2-9"), Result<SystemIdentity>(fail(
                                                               "The adapter at usb:2-9 is no longer plugged in.")));
    machine.calls->permanent = fail("Operation not supported");
    EXPECT_EQ(machine.platform.system_identity("usb:2-1.3"),
              Result<SystemIdentity>(
                  fail("The system did not report the permanent MAC of enx88c9b34a7008: Operation not supported.")));
}
