// Adapter discovery from sysfs, on fixture trees.
#include "platform/linux/sysfs_discovery.hpp"

#include "sysfs_fixture.hpp"

#include <gtest/gtest.h>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

const std::string kProduct = "USB 10/100/1G/2.5G/5G/10G LAN";

std::vector<UsbAdapter> listed(const SysfsTree& tree) {
    auto adapters = list_usb_adapters(tree.root);
    EXPECT_TRUE(adapters) << adapters.error();
    return adapters ? *adapters : std::vector<UsbAdapter>{};
}

}  // namespace

TEST(SysfsDiscovery, AnAdapterWithItsNetworkInterface) {
    SysfsTree tree;
    tree.device("usb2", {{"idVendor", "1d6b"}, {"idProduct", "0003"}, {"busnum", "2"}, {"devnum", "1"}});
    tree.rtl8159("2-1.3", 5, "000388C9B34A7008");
    tree.bind("2-1.3", "enx88c9b34a7008", "88:c9:b3:4a:70:08");
    tree.device("2-1.3:1.0", {{"bInterfaceClass", "ff"}});

    auto adapters = listed(tree);
    ASSERT_EQ(adapters.size(), 1u);
    const UsbAdapter& adapter = adapters[0];
    EXPECT_EQ(adapter.entry, (AdapterEntry{"usb:2-1.3", "enx88c9b34a7008", kProduct, "88C9B34A7008",
                                           (tree.devices / "2-1.3").string(), "000388C9B34A7008", "3104", 5}));
    EXPECT_EQ(adapter.port_path, "2-1.3");
    EXPECT_EQ(adapter.bus, 2u);
    EXPECT_EQ(adapter.device, 5u);
    EXPECT_EQ(adapter.serial, "000388C9B34A7008");
    EXPECT_EQ(adapter.interface_name, "enx88c9b34a7008");
    EXPECT_EQ(device_node("/dev", adapter.bus, adapter.device), fs::path("/dev/bus/usb/002/005"));
}

TEST(SysfsDiscovery, AnAdapterWithoutADriverOrSerialIsListedByItsPort) {
    SysfsTree tree;
    tree.rtl8159("2-2", 7, std::nullopt);
    auto adapters = listed(tree);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].entry.guid, "usb:2-2");
    EXPECT_EQ(adapters[0].entry.friendly_name, "usb:2-2");
    EXPECT_EQ(adapters[0].entry.mac, "");
    EXPECT_EQ(adapters[0].entry.instance_suffix, "");
    EXPECT_EQ(adapters[0].serial, std::nullopt);
    EXPECT_EQ(adapters[0].interface_name, std::nullopt);
}

TEST(SysfsDiscovery, OtherDevicesAreLeftOut) {
    SysfsTree tree;
    tree.device("1-1", {{"idVendor", "046d"}, {"idProduct", "c52b"}, {"busnum", "1"}, {"devnum", "2"},
                        {"bcdDevice", "1211"}});
    tree.device("1-2", {{"idVendor", "0bda"}, {"idProduct", "8153"}, {"busnum", "1"}, {"devnum", "3"},
                        {"bcdDevice", "3000"}});
    EXPECT_TRUE(listed(tree).empty());
}

TEST(SysfsDiscovery, TwoAdaptersWithTheSameSerialAreTwoEntries) {
    SysfsTree tree;
    tree.rtl8159("2-2", 4, "000388C9B34A7008");
    tree.rtl8159("2-1", 3, "000388C9B34A7008");
    auto adapters = listed(tree);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].entry.guid, "usb:2-1");
    EXPECT_EQ(adapters[1].entry.guid, "usb:2-2");
    EXPECT_EQ(adapters[0].entry.instance_suffix, adapters[1].entry.instance_suffix);
    EXPECT_EQ(find_usb_adapter(tree.root, "usb:2-2")->device, 4u);
}

// Unplugged while being read: its folder already gone (the link left dangling), or gone after
// its first attributes were read.
TEST(SysfsDiscovery, AnAdapterThatGoesAwayWhileBeingReadIsLeftOut) {
    SysfsTree tree;
    tree.rtl8159("2-1", 3, "000388C9B34A7008");
    fs::create_directory_symlink(tree.root / "devices" / "gone", tree.devices / "2-4");
    tree.device("2-5", {{"idVendor", "0bda"}, {"idProduct", "815a"}});
    auto adapters = listed(tree);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].entry.guid, "usb:2-1");
    EXPECT_EQ(find_usb_adapter(tree.root, "usb:2-5"), std::nullopt);
}

TEST(SysfsDiscovery, AMachineWithoutUsbListsNothing) {
    SysfsTree tree;
    auto adapters = list_usb_adapters(tree.temp.path / "no-sysfs-here");
    ASSERT_TRUE(adapters) << adapters.error();
    EXPECT_TRUE(adapters->empty());
}

TEST(SysfsDiscovery, OnlyAPortPathIsAnIdentifier) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"usb:2-1.3", true}, {"usb:12-4", true},  {"usb:2", false},        {"usb:2-1.", false},
        {"usb:2-1/..", false}, {"usb:usb2", false}, {"usb:2-1.3:1.0", false}, {"2-1.3", false},
        {"usb:-1", false},     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_usb_identifier(c.text), c.valid) << c.text;
}
