#pragma once
#include "device/efuse_read.hpp"
#include "image/identity.hpp"
#include "planning/append_planner.hpp"
#include "device/proto.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// What one programmed step did.
struct WriteReport {
    std::vector<uint16_t> verified;  // indexes in the order they were completed
    WriteCounts write_counts;
    bool completed = false;
};

struct StepRecord {
    ChangePlan plan;
    WriteReport report;
    EfuseDump readback;  // the image read after the step, equal to the plan's expected image
};

struct StepFailure {
    ChangePlan plan;
    DeviceError error;
};

struct ExecutionResult {
    std::vector<StepRecord> completed;
    std::optional<StepFailure> failure;
};

// Opens the control device at a path (or interface GUID) as a transport.
using DeviceOpener = std::function<DeviceResult<Transport>(const std::string& device_path)>;

// How the executor reaches an adapter: through the Realtek driver on Windows, over USB with
// libusb on Linux, or a simulated adapter offline.
struct DeviceAccess {
    DeviceOpener open;
    UnlockPayload unlock_payload{};
};

// "[9, 8]": indexes in decimal, as messages and the log show them.
std::string index_list(std::span<const uint16_t> indexes);

// Writes one plan through an unarmed plan-bound device built for it, armed with the plan's
// own before-MAC.
DeviceResult<WriteReport> program_plan(ControlDevice& device, const ChangePlan& plan);

// The same, armed with the given MAC: the adapter keeps reporting the MAC it started with
// until it is replugged, so every step of one change is armed with that running MAC.
DeviceResult<WriteReport> program_plan_armed(ControlDevice& device, const ChangePlan& plan, const MacAddress& arm_mac);

// The step planned again from the image: the switch-back planner for a step with kill
// offsets, the append planner otherwise.
Result<ChangePlan> recompute_step(std::span<const uint8_t> image, const ChangePlan& step);

// Every field the executor relies on is equal (the identities follow from the image).
bool same_step(const ChangePlan& a, const ChangePlan& b);

// A whole change, step by step: recomputed, programmed, read back. Stops at the first failure.
ExecutionResult execute_plans(const DeviceAccess& access, const std::string& device_path,
                              std::span<const ChangePlan> steps, const EfuseDump& image, const MacAddress& running_mac,
                              const Progress& progress);

}  // namespace kelmora
