#pragma once
// A Linux machine in a temporary folder for whole jobs and flows: sysfs describes the plugged-in
// RTL8159s, device nodes are plain files that really lock, and each node answers as a USB-level
// chip in front of a simulated adapter. The network driver's interface is in sysfs only while
// the driver is attached, so a permanent MAC asked after a detach is not there, as on a real
// machine. What reached the chips, and the detaches, are one list of events in order.
#include "../flow_fixture.hpp"

#include "device/guard.hpp"
#include "device/simulated_adapter.hpp"
#include "image/hex.hpp"
#include "image/identity.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/node_lock.hpp"
#include "platform/linux/simulated_usb_device.hpp"
#include "platform/linux/sysfs_discovery.hpp"
#include "platform/linux/sysfs_fixture.hpp"

#include <map>
#include <mutex>

namespace kelmora {

// A fault a USB road can show, injected at one transfer counted from the first of a job.
enum class UsbFault { none, short_transfer, stall, time_out, device_gone };

struct PluggedChip {
    std::string port;
    std::shared_ptr<SimulatedAdapter> model;
    std::filesystem::path node;
    std::string interface_name;
    std::string permanent_mac;  // what the network driver read when it bound
};

struct LinuxMachine {
    SysfsTree tree;
    std::filesystem::path dev_root = tree.temp.path / "dev";
    std::filesystem::path proc_root = tree.temp.path / "proc";  // routing tables, when a test writes them
    std::mutex lock;
    std::map<std::string, PluggedChip> plugged;  // by port path
    std::vector<std::string> events;             // "2-1 program 009", "2-1 detach", ...
    unsigned next_device = 5;
    bool may_open = true;
    std::optional<std::string> detach_error;
    // A fault at the n-th transfer (1-based) counted from when it is set; after a device-gone
    // fault the adapter stays gone.
    UsbFault fault = UsbFault::none;
    size_t fault_at = 0;
    size_t transfers = 0;

    std::filesystem::path net_folder(const std::string& port) const {
        return tree.devices / port / (port + ":1.0") / "net";
    }

    // Plugs the model in at the port under a new device number, as the chip starts: its
    // running MAC from the eFuse, and the serial the eFuse makes it report (none when asked).
    std::string plug(const std::string& port, std::shared_ptr<SimulatedAdapter> model, bool report_serial = true) {
        std::scoped_lock machine_lock(lock);
        auto stream = parse_stream(model->image);
        Identity id = identity_of(stream->records);
        auto mac = MacAddress::parse_text(id.mac);
        if (mac) std::copy(mac->bytes.begin(), mac->bytes.end(), model->pla_mac.begin());
        std::optional<std::string> serial;
        const auto& predicted = id.effective_serial_prediction;
        if (report_serial && id.serial_index != kSerialNone && predicted && !predicted->starts_with("["))
            serial = *predicted;
        unsigned device = next_device++;
        std::filesystem::remove_all(tree.devices / port);
        tree.rtl8159(port, device, serial);
        std::string running = hex_compact(std::span(model->pla_mac).first(kMacLength));
        PluggedChip chip{port, std::move(model), device_node(dev_root, 2, device), "enx" + running, running};
        tree.bind(port, chip.interface_name, mac_colon_form(running));
        SysfsTree::write(chip.node, "");
        plugged[port] = std::move(chip);
        return fmt::format("usb:{}", port);
    }

    void unplug(const std::string& port) {
        std::scoped_lock machine_lock(lock);
        std::filesystem::remove_all(tree.devices / port);
        if (auto found = plugged.find(port); found != plugged.end()) {
            std::filesystem::remove(found->second.node);
            plugged.erase(found);
        }
    }

    std::vector<std::string> taken_events() {
        std::scoped_lock machine_lock(lock);
        return std::exchange(events, {});
    }

    // One event per transfer that reached a chip: its port and what it was.
    static std::string event_of(const std::string& port, const ControlSetup& setup, std::span<const uint8_t> data) {
        if (setup.request_type == kVendorIn) return fmt::format("{} read {:04X}", port, setup.value);
        uint16_t word = static_cast<uint16_t>(data[0] | data[1] << 8);
        if (setup.value == kRegDd04 && (word & 0xC000) == kCommandProgram)
            return fmt::format("{} program {:03X}", port, word & kIndexMask);
        return fmt::format("{} write {:04X}", port, setup.value);
    }

    std::optional<std::string> injected_fault(const ControlSetup& setup, std::span<uint8_t> data, Result<uint32_t>& moved,
                                              const std::string& port) {
        if (fault == UsbFault::none || ++transfers != fault_at) return std::nullopt;
        switch (fault) {
            case UsbFault::short_transfer:
                if (moved && *moved > 0) moved = *moved - 1;
                return std::nullopt;
            case UsbFault::stall: return "USB control transfer failed: Pipe error (LIBUSB_ERROR_PIPE)";
            case UsbFault::time_out: return "USB control transfer failed: Operation timed out (LIBUSB_ERROR_TIMEOUT)";
            case UsbFault::device_gone:
                std::filesystem::remove_all(tree.devices / port);
                plugged.erase(port);
                return "USB control transfer failed: No such device (it may have been disconnected) "
                       "(LIBUSB_ERROR_NO_DEVICE)";
            case UsbFault::none: break;
        }
        (void)setup;
        (void)data;
        return std::nullopt;
    }

    Result<ControlTransfer> open_node(const std::filesystem::path& node) {
        std::scoped_lock machine_lock(lock);
        for (auto& [port, chip] : plugged)
            if (chip.node == node) {
                auto chip_side = simulated_usb_device(simulated_transport(chip.model));
                return [this, node, port = port, chip_side](const ControlSetup& setup,
                                                            std::span<uint8_t> data) -> Result<uint32_t> {
                    std::scoped_lock transfer_lock(lock);
                    auto found = plugged.find(port);
                    if (found == plugged.end() || found->second.node != node)
                        return fail("USB control transfer failed: No such device (it may have been disconnected) "
                                    "(LIBUSB_ERROR_NO_DEVICE)");
                    // A timed-out or stalled request may or may not have reached the chip: it did here.
                    auto moved = chip_side(setup, data);
                    events.push_back(event_of(port, setup, data));
                    if (auto error = injected_fault(setup, data, moved, port)) return fail(*error);
                    return moved;
                };
            }
        return fail(fmt::format("{}: No such file or directory", node.string()));
    }

    Result<Reattach> detach(const std::filesystem::path& node) {
        std::scoped_lock machine_lock(lock);
        if (detach_error) return fail(*detach_error);
        for (auto& [port, chip] : plugged)
            if (chip.node == node) {
                events.push_back(port + " detach");
                std::filesystem::remove_all(net_folder(port));
                return Reattach{[this, port = port, node]() -> Status {
                    std::scoped_lock attach_lock(lock);
                    auto found = plugged.find(port);
                    if (found == plugged.end() || found->second.node != node) return fail("No such device");
                    events.push_back(port + " attach");
                    tree.bind(port, found->second.interface_name, mac_colon_form(found->second.permanent_mac));
                    return {};
                }};
            }
        return fail("No such device");
    }

    Result<std::string> permanent_mac(const std::string& name) {
        std::scoped_lock machine_lock(lock);
        for (auto& [port, chip] : plugged)
            if (chip.interface_name == name && std::filesystem::exists(net_folder(port) / name)) return chip.permanent_mac;
        return fail("No such device");
    }

    LinuxSystem system() {
        LinuxSystem system;
        system.sysfs_root = tree.root;
        system.dev_root = dev_root;
        system.proc_root = proc_root;
        system.may_open = [this](const std::filesystem::path&) { return may_open; };
        system.open_node = [this](const std::filesystem::path& node) { return open_node(node); };
        system.lock_node = lock_node;
        system.detach_kernel_drivers = [this](const std::filesystem::path& node) { return detach(node); };
        system.permanent_mac = [this](const std::string& name) { return permanent_mac(name); };
        return system;
    }
};

inline std::shared_ptr<SimulatedAdapter> chip_with(EfuseDump image) {
    return std::make_shared<SimulatedAdapter>(simulated_adapter(std::move(image), kDefaultUnlockPayload));
}

// The application on the Linux machine, with a clock that moves only when the test says so.
struct LinuxFlow {
    TempFolder temp;
    std::filesystem::path folder = temp.path / "backups";
    LinuxMachine machine;
    std::shared_ptr<MonotonicTime> now = std::make_shared<MonotonicTime>();
    AppState state = new_app_state(linux_platform(machine.system()), [now = now] { return *now; }, folder, [] {});

    void poll() {
        *now += kPollPeriod;
        frame_update(state);
    }

    void finish_job() {
        ASSERT_TRUE(state.job) << "no job is running";
        wait_until_sent(*state.job->channel);
        frame_update(state);
    }

    bool logged(const std::string& line) const { return std::ranges::find(state.log, line) != state.log.end(); }
};

}  // namespace kelmora
