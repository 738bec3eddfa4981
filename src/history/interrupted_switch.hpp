#pragma once
#include "image/efuse.hpp"
#include "image/identity.hpp"
#include "planning/append_planner.hpp"
#include "image/result.hpp"
#include "history/propose_change.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// A switch-back whose write stopped part way; the adapter may hold some of its records zeroed.
struct InterruptedSwitch {
    std::string interface_guid;  // the adapter that was being written
    ChangePlan plan;             // the switch-back step whose write stopped
};

// True when every byte of the image lies between the plan's start and its end: outside the
// planned dwords as planned, inside them partly programmed at most.
bool plan_consistent(const ChangePlan& plan, std::span<const uint8_t> image);

// A record that was being switched off: where it starts and how long it is.
struct SwitchRange {
    uint16_t offset = 0;
    size_t length = 0;
    bool operator==(const SwitchRange&) const = default;
};

// The records a switch-back plan switches off, as ranges for plan_finish_switch.
std::vector<SwitchRange> switch_ranges(const ChangePlan& plan);

// The kill plan for the ranges not yet zero.
Result<ChangePlan> plan_finish_switch(std::span<const uint8_t> image, std::span<const SwitchRange> ranges,
                                      const MacAddress& running_mac);

// Either a proposal to review or a notice that there is nothing to do.
struct RestoreProposal {
    std::optional<ChangeProposal> proposal;
    std::string notice;
};

// Back to the MAC and serial setting of the backup's first image (none without a valid backup).
Result<RestoreProposal> plan_restore_original(std::span<const uint8_t> image, const std::optional<EfuseDump>& first_image);

}  // namespace kelmora
