#pragma once
#include "platform/linux/node_lock.hpp"
#include "platform/linux/usb_transport.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace kelmora {

// The machine's side of USB access: where sysfs and the device nodes are, and the three
// system calls, so that tests can stand a fixture tree and a simulated chip in for them.
struct LinuxSystem {
    std::filesystem::path sysfs_root = "/sys";
    std::filesystem::path dev_root = "/dev";
    std::filesystem::path proc_root = "/proc";  // the kernel's routing tables
    // Whether this process may open the node for reading and writing.
    std::function<bool(const std::filesystem::path& node)> may_open;
    std::function<Result<ControlTransfer>(const std::filesystem::path& node)> open_node;
    std::function<Result<std::optional<NodeLock>>(const std::filesystem::path& node)> lock_node;
    std::function<Result<Reattach>(const std::filesystem::path& node)> detach_kernel_drivers;
    std::function<Result<std::string>(const std::string& interface_name)> permanent_mac;
    bool administrator = false;
    // Where the udev rule that grants access is on this machine, and where the program keeps
    // its backups when run as root; both named by the line shown without access.
    std::filesystem::path udev_rule = "packaging/70-kelmora.rules";
    std::filesystem::path root_backups = "backups";
};

constexpr std::string_view kAdapterInUse = "The adapter is in use by another program.";

// The line shown when the process may not open an adapter's node: the rule and the commands
// that install it first, root last.
std::string no_access_text(const LinuxSystem& system, const std::filesystem::path& node);

// Whether this process may open the node of the plugged-in adapter with this identifier;
// none when no such adapter is plugged in.
std::optional<bool> adapter_access(const LinuxSystem& system, const std::string& identifier);

// This machine: sysfs, libusb on the device nodes and the ethtool request.
LinuxSystem this_linux_machine();

// RTL8159 adapters over USB: listed from sysfs, reached by control transfers, and checked
// against what the system knows of them.
Platform linux_platform(LinuxSystem system);

}  // namespace kelmora
