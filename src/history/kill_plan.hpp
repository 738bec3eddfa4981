#pragma once
#include "image/efuse.hpp"
#include "image/result.hpp"
#include "planning/append_planner.hpp"

#include <cstdint>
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

}  // namespace kelmora
