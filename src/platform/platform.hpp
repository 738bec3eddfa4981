#pragma once
#include "device/proto.hpp"
#include "image/result.hpp"
#include "device/transport.hpp"
#include "platform/adapter_entry.hpp"
#include "platform/system_identity.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// Gives the network driver back an adapter it was taken from; the failure says why it could not.
using Reattach = std::function<Status()>;

// One job's hold on one adapter. While it lives no other program reaches the adapter by this
// system's way to it, and every open goes to the device that was held, never to another one
// plugged in at its place since.
struct AdapterHold {
    std::shared_ptr<void> lock;   // released with the last copy
    unsigned device_number = 0;   // of the held device; 0 where the system gives none
    std::function<std::expected<Transport, DeviceError>()> open;
    // Takes the network driver off the adapter, so that its own register traffic cannot land
    // inside a programming sequence; empty where the driver is the only way to the adapter.
    std::function<Result<Reattach>()> detach_network_driver;
};

// Everything the application needs from the machine it runs on. The Windows build fills it
// with the driver and the system's adapter list; tests and offline runs with simulated
// adapters. Jobs get a copy, so every member must be safe to call from a worker thread.
struct Platform {
    // The plugged-in RTL8159 adapters in the system's order, or the reason they cannot be listed.
    std::function<Result<std::vector<AdapterEntry>>()> list_adapters;
    // The control device of one adapter; the returned transport owns the open handle.
    std::function<std::expected<Transport, DeviceError>(const std::string& guid)> open_adapter_device;
    // An exclusive hold on the adapter for a whole job, refused while another program holds
    // it. Empty where opening the control device is already exclusive (the driver's).
    std::function<std::expected<AdapterHold, DeviceError>(const std::string& guid)> hold_adapter;
    // What the system says about the adapter apart from its registers. Set where the register
    // path is new (USB on Linux), so that a read is checked against it before writing is allowed;
    // empty where the driver is the only way to the adapter.
    std::function<Result<SystemIdentity>(const std::string& guid)> system_identity;
    // Why this process may not open a listed adapter, found without opening it (the line a read
    // of it would stop with); none when it may. Empty where every listed adapter can be opened
    // (the driver lists only adapters whose control device exists).
    std::function<std::optional<std::string>(const std::string& guid)> access_problem;
    // Whether the machine's default route goes through this network interface; empty where a
    // write leaves the interface up (the driver's own road).
    std::function<bool(const std::string& interface_name)> carries_default_route;
    // The key the driver expects with its unlock request; a setting, never shown.
    UnlockPayload unlock_payload = kDefaultUnlockPayload;
    // Whether the key is sent at all: over USB there is no driver gate to unlock.
    bool sends_unlock = true;
    bool administrator = false;
    // Whether this process may open the adapter, where that depends on the adapter's own node
    // rather than on the user being an administrator; none when it is not plugged in.
    std::function<std::optional<bool>(const std::string& guid)> adapter_access;
    // How long an adapter must have been listed before it is read without being asked: the
    // system brings a new network interface up in its first seconds, and the network driver's
    // register traffic is better let settle first.
    std::chrono::milliseconds settle_time{0};
    // How the adapters are reached, as a capture's header names it: "driver", "USB" or "simulated".
    std::string access_name;
    // Whether each job keeps a capture of its traffic: always for a real adapter, whose answers
    // must not be lost; for simulated ones only when a test asks for it.
    bool capture_traffic = false;
    // Keeps the machine from sleeping or shutting down while a write runs (the system's, see
    // platform/os/sleep_hold.hpp); empty where nothing real is written.
    std::function<Result<std::shared_ptr<void>>(std::string_view reason)> hold_off_sleep;
};

// The platform's hold on the adapter, or where it has none, one whose opens go through
// open_adapter_device.
std::expected<AdapterHold, DeviceError> hold_adapter(const Platform& platform, const std::string& guid);

}  // namespace kelmora
