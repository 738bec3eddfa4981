#pragma once
#include "image/efuse.hpp"
#include "planning/append_planner.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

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

}  // namespace kelmora
