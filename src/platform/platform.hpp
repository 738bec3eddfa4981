#pragma once
#include "device/proto.hpp"
#include "image/result.hpp"
#include "device/transport.hpp"
#include "platform/adapter_entry.hpp"
#include "platform/system_identity.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// Everything the application needs from the machine it runs on. The Windows build fills it
// with the driver and the system's adapter list; tests and offline runs with simulated
// adapters. Jobs get a copy, so every member must be safe to call from a worker thread.
struct Platform {
    // The plugged-in RTL8159 adapters in the system's order, or the reason they cannot be listed.
    std::function<Result<std::vector<AdapterEntry>>()> list_adapters;
    // The control device of one adapter; the returned transport owns the open handle.
    std::function<std::expected<Transport, DeviceError>(const std::string& guid)> open_adapter_device;
    // What the system says about the adapter apart from its registers. Set where the register
    // path is new (USB on Linux), so that a read is checked against it before writing is allowed;
    // empty where the driver is the only way to the adapter.
    std::function<Result<SystemIdentity>(const std::string& guid)> system_identity;
    // Why this process may not open a listed adapter, found without opening it (the line a read
    // of it would stop with); none when it may. Empty where every listed adapter can be opened
    // (the driver lists only adapters whose control device exists).
    std::function<std::optional<std::string>(const std::string& guid)> access_problem;
    // The key the driver expects with its unlock request; a setting, never shown.
    UnlockPayload unlock_payload = kDefaultUnlockPayload;
    bool administrator = false;
    // How the adapters are reached, as a capture's header names it: "driver", "USB" or "simulated".
    std::string access_name;
    // Whether each job keeps a capture of its traffic: always for a real adapter, whose answers
    // must not be lost; for simulated ones only when a test asks for it.
    bool capture_traffic = false;
};

}  // namespace kelmora
