#pragma once
#include "image/efuse.hpp"
#include "image/identity.hpp"
#include "planning/append_planner.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// The identity fields a plan is allowed to change.
struct SimulationTargets {
    std::optional<MacAddress> mac;
    std::optional<std::string> serial;  // a custom serial
    int current_index = kSerialFollowsMac;
    int target_index = kSerialFollowsMac;
};

// What the plan is proven against.
struct SimulationInput {
    std::span<const uint8_t> start;               // the starting image
    std::span<const EfuseRecord> start_records;   // its parsed stream
    uint16_t end_before = 0;
    std::span<const PlannedRecord> records;       // planned so far, in append order
    uint16_t planned_end = 0;
    SimulationTargets targets;
};

// A copy of the starting image with the planned records written into it.
struct Simulation {
    EfuseDump image;
    std::vector<bool> written;          // byte offsets the records wrote
    std::vector<std::string> problems;  // bits the writes would have to raise
};

Simulation write_planned(std::span<const uint8_t> start, std::span<const PlannedRecord> records);

// Collects every problem of the written copy into one "Simulation failed: ..." message.
Status verify_written(const SimulationInput& input, const Simulation& simulation);

// The final image (serial source record included) against the complete plan; the first failure wins.
Status verify_final(const SimulationInput& input, std::span<const uint8_t> simulated,
                    std::span<const EfuseRecord> simulated_records, uint16_t simulated_end);

}  // namespace kelmora
