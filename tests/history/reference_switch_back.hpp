#pragma once
#include "history/history.hpp"
#include "history/kill_plan.hpp"
#include "history/switch_back_search.hpp"
#include "history/propose_change.hpp"
#include "history/switch_back_notes.hpp"

#include <optional>
#include <span>
#include <string>

// The switch-back search done the straightforward way: every candidate order re-parses the whole
// image. Slow, but plainly right; the fast search in src/history must give the same answers.
namespace kelmora::reference {

Result<ChangePlan> plan_kill(std::span<const uint8_t> image, std::span<const uint16_t> offsets);
size_t kill_badness(std::span<const uint8_t> candidate, const RecordStream& start, std::span<const EfuseRecord> killed);
Result<std::vector<uint16_t>> safe_kill_order(std::span<const uint8_t> image, const RecordStream& stream,
                                              std::span<const EfuseRecord> killed, std::span<const DwordWrite> writes);
std::optional<ChangePlan> find_switch_back(std::span<const uint8_t> image, const std::optional<std::string>& target_mac,
                                           const std::optional<std::string>& target_serial_label);
Result<ChangeProposal> propose_change(std::span<const uint8_t> image, const std::string& target_mac,
                                      const std::optional<std::string>& custom_serial, bool serial_follows_mac,
                                      bool serial_none);
std::optional<std::string> switch_back_notes(std::span<const uint8_t> image, std::span<const ChangePlan> steps);
Result<std::vector<HistoryRow>> history_rows(std::span<const uint8_t> image, ValueKind kind,
                                             std::span<const std::string> extra_values);
std::optional<RowStatus> value_status(std::span<const uint8_t> image, ValueKind kind, const std::string& value);

}  // namespace kelmora::reference
