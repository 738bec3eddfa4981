#include "platform/linux/linux_platform.hpp"

#include "platform/linux/default_route.hpp"

#include "platform/linux/libusb_device.hpp"
#include "platform/linux/permanent_mac.hpp"
#include "platform/linux/sysfs_discovery.hpp"
#include "platform/os/executable_path.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>

namespace kelmora {

namespace {

constexpr std::chrono::milliseconds kSettleTime{3000};
constexpr std::string_view kInstalledUdevRule = "/usr/share/doc/kelmora/70-kelmora.rules";
constexpr std::string_view kSourceUdevRule = "packaging/70-kelmora.rules";
constexpr std::string_view kSystemFolder = "/usr/";
// Root's own data folder, where an installed program run as root keeps its backups: out of
// sight of later runs as the user.
constexpr std::string_view kRootBackups = "/root/.local/share/kelmora/backups";

std::string gone_text(const std::string& identifier) {
    return fmt::format("The adapter at {} is no longer plugged in.", identifier);
}

std::string replugged_text(const std::string& identifier) {
    return fmt::format("The adapter at {} was plugged in again, so it is not the device this job started with.",
                       identifier);
}

Result<std::vector<AdapterEntry>> list_entries(const LinuxSystem& system) {
    auto adapters = list_usb_adapters(system.sysfs_root);
    if (!adapters) return fail(adapters.error());
    std::vector<AdapterEntry> entries;
    for (auto& adapter : *adapters) entries.push_back(std::move(adapter.entry));
    return entries;
}

// The node of the adapter plugged in at the identifier's port, once this process may open it.
std::expected<std::pair<UsbAdapter, std::filesystem::path>, DeviceError> reachable_node(const LinuxSystem& system,
                                                                                        const std::string& identifier) {
    if (!is_usb_identifier(identifier)) return device_fail(std::string(kBadUsbIdentifier));
    auto adapter = find_usb_adapter(system.sysfs_root, identifier);
    if (!adapter) return device_fail(gone_text(identifier), DeviceErrorKind::CallFailed);
    auto node = device_node(system.dev_root, adapter->bus, adapter->device);
    if (!system.may_open(node)) return device_fail(no_access_text(system, node), DeviceErrorKind::CallFailed);
    return std::pair{std::move(*adapter), std::move(node)};
}

std::expected<Transport, DeviceError> open_node(const LinuxSystem& system, const std::filesystem::path& node) {
    auto transfer = system.open_node(node);
    if (!transfer)
        return device_fail(fmt::format("Cannot open the adapter's USB device: {}", transfer.error()),
                           DeviceErrorKind::CallFailed);
    return usb_transport(std::move(*transfer));
}

// Nothing is opened unless the node may be opened for writing: an adapter this process has
// no access to is listed, and reading it says how to get access instead of failing half way.
std::expected<Transport, DeviceError> open_adapter(const LinuxSystem& system, const std::string& identifier) {
    auto found = reachable_node(system, identifier);
    if (!found) return std::unexpected(found.error());
    return open_node(system, found->second);
}

// The held device only: a device plugged in at its port since is another device, even when it
// answers to the same identity.
std::expected<Transport, DeviceError> open_held(const LinuxSystem& system, const std::string& identifier,
                                                unsigned device_number) {
    auto found = reachable_node(system, identifier);
    if (!found) return std::unexpected(found.error());
    if (found->first.device != device_number) return device_fail(replugged_text(identifier), DeviceErrorKind::CallFailed);
    return open_node(system, found->second);
}

std::expected<AdapterHold, DeviceError> hold_adapter(const std::shared_ptr<const LinuxSystem>& system,
                                                     const std::string& identifier) {
    auto found = reachable_node(*system, identifier);
    if (!found) return std::unexpected(found.error());
    const auto& [adapter, node] = *found;
    auto lock = system->lock_node(node);
    if (!lock) return device_fail(fmt::format("Cannot open the adapter's USB device: {}", lock.error()),
                                  DeviceErrorKind::CallFailed);
    if (!*lock) return device_fail(std::string(kAdapterInUse), DeviceErrorKind::CallFailed);
    AdapterHold hold;
    hold.lock = std::move(**lock);
    hold.device_number = adapter.device;
    hold.open = [system, identifier, device = adapter.device] { return open_held(*system, identifier, device); };
    hold.detach_network_driver = [system, node] { return system->detach_kernel_drivers(node); };
    return hold;
}

std::optional<std::string> access_problem(const LinuxSystem& system, const std::string& identifier) {
    auto adapter = find_usb_adapter(system.sysfs_root, identifier);
    if (!adapter) return std::nullopt;
    auto node = device_node(system.dev_root, adapter->bus, adapter->device);
    if (system.may_open(node)) return std::nullopt;
    return no_access_text(system, node);
}

Result<SystemIdentity> system_identity(const LinuxSystem& system, const std::string& identifier) {
    auto adapter = find_usb_adapter(system.sysfs_root, identifier);
    if (!adapter) return fail(gone_text(identifier));
    SystemIdentity identity{adapter->serial, adapter->interface_name, std::nullopt};
    // An adapter without a network interface still has an identity, just without a permanent MAC.
    // Once an interface is bound, failing to get its MAC fails the whole query.
    if (!adapter->interface_name) return identity;
    auto mac = system.permanent_mac(*adapter->interface_name);
    if (!mac) return fail(fmt::format("The system did not report the permanent MAC of {}: {}.",
                                      *adapter->interface_name, mac.error()));
    identity.permanent_mac = *mac;
    return identity;
}

}  // namespace

std::string no_access_text(const LinuxSystem& system, const std::filesystem::path& node) {
    return fmt::format("No access to the adapter's USB device {}. Install the udev rule {}: sudo cp {} "
                       "/etc/udev/rules.d/ && sudo udevadm control --reload-rules, then plug the adapter in again. "
                       "Or run kelmora as root, which keeps its backups in {}.",
                       node.string(), system.udev_rule.string(), system.udev_rule.string(),
                       system.root_backups.string());
}

std::optional<bool> adapter_access(const LinuxSystem& system, const std::string& identifier) {
    auto adapter = find_usb_adapter(system.sysfs_root, identifier);
    if (!adapter) return std::nullopt;
    return system.may_open(device_node(system.dev_root, adapter->bus, adapter->device));
}

LinuxSystem this_linux_machine() {
    LinuxSystem system;
    // Only a refusal of access counts here; a node that is missing fails the open with its reason.
    system.may_open = [](const std::filesystem::path& node) {
        return access(node.c_str(), R_OK | W_OK) == 0 || (errno != EACCES && errno != EPERM);
    };
    system.open_node = open_usb_node;
    system.lock_node = lock_node;
    system.detach_kernel_drivers = detach_kernel_drivers;
    system.permanent_mac = permanent_mac;
    system.administrator = geteuid() == 0;
    // The package installs the rule with its documents; a build runs from the source tree.
    auto program = executable_path();
    bool installed = program && program->string().starts_with(kSystemFolder);
    system.udev_rule = installed ? kInstalledUdevRule : kSourceUdevRule;
    system.root_backups = installed ? kRootBackups : program ? program->parent_path() / "backups" : "backups";
    return system;
}

Platform linux_platform(LinuxSystem system) {
    auto shared = std::make_shared<const LinuxSystem>(std::move(system));
    Platform platform;
    platform.list_adapters = [shared] { return list_entries(*shared); };
    platform.open_adapter_device = [shared](const std::string& identifier) { return open_adapter(*shared, identifier); };
    platform.hold_adapter = [shared](const std::string& identifier) { return hold_adapter(shared, identifier); };
    platform.system_identity = [shared](const std::string& identifier) { return system_identity(*shared, identifier); };
    platform.access_problem = [shared](const std::string& identifier) { return access_problem(*shared, identifier); };
    platform.administrator = shared->administrator;
    platform.adapter_access = [shared](const std::string& identifier) { return adapter_access(*shared, identifier); };
    platform.carries_default_route = [shared](const std::string& interface_name) {
        return carries_default_route(shared->proc_root, interface_name);
    };
    platform.access_name = "USB";
    platform.settle_time = kSettleTime;
    platform.sends_unlock = false;
    platform.capture_traffic = true;
    return platform;
}

}  // namespace kelmora
