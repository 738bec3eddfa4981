#pragma once
#include "image/efuse.hpp"
#include "planning/append_planner.hpp"
#include "image/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

constexpr std::string_view kKillPlanFormat = "rtl8159-identity-kill-v1";

// Only records that write nothing but the MAC, the stored serial block or the serial source
// may be switched off: anything else would change a setting the user did not ask about.
bool is_mac_or_serial_record(const EfuseRecord& record);
std::string not_mac_or_serial_message(uint16_t offset);  // "Record at {offset} is not a MAC or serial record"

// A switch-back step: the records at these offsets programmed to 0x00, in a safe order.
Result<ChangePlan> plan_kill(std::span<const uint8_t> image, std::span<const uint16_t> offsets);

// How much a partly or fully zeroed image differs from the starting stream in anything but
// the identity fields and the records being switched off; 0 means safe.
size_t kill_badness(std::span<const uint8_t> candidate, const RecordStream& start, std::span<const EfuseRecord> killed);

// A dword order in which every intermediate image has badness 0.
Result<std::vector<uint16_t>> safe_kill_order(std::span<const uint8_t> image, const RecordStream& stream,
                                              std::span<const EfuseRecord> killed, std::span<const DwordWrite> writes);

// The kill plan switching off the fewest of the 10 newest MAC and serial records that gives
// the target MAC and serial setting (an absent target keeps the current value).
std::optional<ChangePlan> find_switch_back(std::span<const uint8_t> image, const std::optional<std::string>& target_mac,
                                           const std::optional<std::string>& target_serial_label);
// The same search with the stream check_plannable gave for the image, for callers that search
// once per value and parse the image once.
std::optional<ChangePlan> find_switch_back(std::span<const uint8_t> image, const RecordStream& stream,
                                           const std::optional<std::string>& target_mac,
                                           const std::optional<std::string>& target_serial_label);
// The offsets that plan's "kill" request holds, without building the plan: what a history row shows.
std::optional<std::vector<uint16_t>> switch_back_offsets(std::span<const uint8_t> image, const RecordStream& stream,
                                                         const std::optional<std::string>& target_mac,
                                                         const std::optional<std::string>& target_serial_label);

// One step, or a switch-back followed by an append, in execution order.
struct ChangeProposal {
    std::vector<ChangePlan> steps;
    std::optional<std::string> description;  // two steps only
    bool operator==(const ChangeProposal&) const = default;
};

// The cheapest way to the requested MAC and serial: an append, a free switch-back, or both.
Result<ChangeProposal> propose_change(std::span<const uint8_t> image, const std::string& target_mac,
                                      const std::optional<std::string>& custom_serial, bool serial_follows_mac,
                                      bool serial_none);

// What the steps give up: stored values that a later change back can no longer reuse for free.
std::optional<std::string> switch_back_notes(std::span<const uint8_t> image, std::span<const ChangePlan> steps);

}  // namespace kelmora
