#include "platform/linux/linux_platform.hpp"

#include "platform/linux/libusb_device.hpp"
#include "platform/linux/permanent_mac.hpp"
#include "platform/linux/sysfs_discovery.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>

namespace kelmora {

namespace {

constexpr std::string_view kUdevRule = "packaging/70-kelmora.rules";

std::string gone_text(const std::string& identifier) {
    return fmt::format("The adapter at {} is no longer plugged in.", identifier);
}

Result<std::vector<AdapterEntry>> list_entries(const LinuxSystem& system) {
    auto adapters = list_usb_adapters(system.sysfs_root);
    if (!adapters) return fail(adapters.error());
    std::vector<AdapterEntry> entries;
    for (auto& adapter : *adapters) entries.push_back(std::move(adapter.entry));
    return entries;
}

// Nothing is opened unless the node may be opened for writing: an adapter this process has
// no access to is listed, and reading it says how to get access instead of failing half way.
std::expected<Transport, DeviceError> open_adapter(const LinuxSystem& system, const std::string& identifier) {
    if (!is_usb_identifier(identifier)) return device_fail(std::string(kBadUsbIdentifier));
    auto adapter = find_usb_adapter(system.sysfs_root, identifier);
    if (!adapter) return device_fail(gone_text(identifier), DeviceErrorKind::CallFailed);
    auto node = device_node(system.dev_root, adapter->bus, adapter->device);
    if (!system.may_open(node)) return device_fail(no_access_text(node), DeviceErrorKind::CallFailed);
    auto transfer = system.open_node(node);
    if (!transfer)
        return device_fail(fmt::format("Cannot open the adapter's USB device: {}", transfer.error()),
                           DeviceErrorKind::CallFailed);
    return usb_transport(std::move(*transfer));
}

std::optional<std::string> access_problem(const LinuxSystem& system, const std::string& identifier) {
    auto adapter = find_usb_adapter(system.sysfs_root, identifier);
    if (!adapter) return std::nullopt;
    auto node = device_node(system.dev_root, adapter->bus, adapter->device);
    if (system.may_open(node)) return std::nullopt;
    return no_access_text(node);
}

Result<SystemIdentity> system_identity(const LinuxSystem& system, const std::string& identifier) {
    auto adapter = find_usb_adapter(system.sysfs_root, identifier);
    if (!adapter) return fail(gone_text(identifier));
    SystemIdentity identity{adapter->serial, adapter->interface_name, std::nullopt};
    if (!adapter->interface_name) return identity;
    auto mac = system.permanent_mac(*adapter->interface_name);
    if (!mac) return fail(fmt::format("The system did not report the permanent MAC of {}: {}.",
                                      *adapter->interface_name, mac.error()));
    identity.permanent_mac = *mac;
    return identity;
}

}  // namespace

std::string no_access_text(const std::filesystem::path& node) {
    return fmt::format("No access to the adapter's USB device {}. Run kelmora as root, or install the udev rule "
                       "{} (see the README) and plug the adapter in again.",
                       node.string(), kUdevRule);
}

LinuxSystem this_linux_machine() {
    LinuxSystem system;
    // Only a refusal of access counts here; a node that is missing fails the open with its reason.
    system.may_open = [](const std::filesystem::path& node) {
        return access(node.c_str(), R_OK | W_OK) == 0 || (errno != EACCES && errno != EPERM);
    };
    system.open_node = open_usb_node;
    system.permanent_mac = permanent_mac;
    system.administrator = geteuid() == 0;
    return system;
}

Platform linux_platform(LinuxSystem system) {
    auto shared = std::make_shared<const LinuxSystem>(std::move(system));
    Platform platform;
    platform.list_adapters = [shared] { return list_entries(*shared); };
    platform.open_adapter_device = [shared](const std::string& identifier) { return open_adapter(*shared, identifier); };
    platform.system_identity = [shared](const std::string& identifier) { return system_identity(*shared, identifier); };
    platform.access_problem = [shared](const std::string& identifier) { return access_problem(*shared, identifier); };
    platform.administrator = shared->administrator;
    platform.access_name = "USB";
    platform.capture_traffic = true;
    return platform;
}

}  // namespace kelmora
