#pragma once
#include "image/result.hpp"
#include "platform/adapter_entry.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// One RTL8159 on the USB bus as sysfs describes it.
struct UsbAdapter {
    AdapterEntry entry;                           // what the adapter list shows
    std::string port_path;                        // "2-1.3": bus, then the hub ports down to the device
    unsigned bus = 0;                             // busnum
    unsigned device = 0;                          // devnum, new at every plug-in
    std::optional<std::string> serial;            // the device's serial string
    std::optional<std::string> interface_name;    // the network interface bound to it
};

// The adapter's identifier in the application: "usb:" and its port path, stable for as long
// as the adapter stays in the same port.
constexpr std::string_view kUsbIdentifierPrefix = "usb:";
constexpr std::string_view kBadUsbIdentifier = "Device name must be a USB port path such as usb:2-1.3";

// "usb:" followed by a port path: the bus number, a dash, and port numbers separated by dots.
bool is_usb_identifier(std::string_view identifier);

// The plugged-in RTL8159s under the sysfs root, ordered by port path. A machine without USB
// devices lists none; a device that is unplugged while it is being read is left out.
Result<std::vector<UsbAdapter>> list_usb_adapters(const std::filesystem::path& sysfs_root);

// The RTL8159 plugged in at the identifier's port right now, if any.
std::optional<UsbAdapter> find_usb_adapter(const std::filesystem::path& sysfs_root, std::string_view identifier);

// The device's node that libusb opens: {dev_root}/bus/usb/BBB/DDD.
std::filesystem::path device_node(const std::filesystem::path& dev_root, unsigned bus, unsigned device);

}  // namespace kelmora
