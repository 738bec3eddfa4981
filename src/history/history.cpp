#include "history/history.hpp"

#include "image/identity.hpp"
#include "planning/append_planner.hpp"
#include "history/switch_back_search.hpp"

#include <algorithm>

namespace kelmora {

namespace {

constexpr std::string_view kCustomPrefix = "custom ";
constexpr std::string_view kFactory = "factory";
constexpr std::string_view kBeforeThisApp = "before this app";
constexpr size_t kDateLength = 10;

// True when the record writes at least one of `count` addresses from `first` on.
bool covers(const EfuseRecord& record, RecordKind kind, uint16_t first, size_t count) {
    if (record.kind != kind) return false;
    for (size_t k = 0; k < record.data.size(); ++k)
        if (static_cast<uint16_t>(record.addr + k - first) < count) return true;
    return false;
}

bool relevant(const EfuseRecord& record, ValueKind kind) {
    return kind == ValueKind::Mac ? mac_relevant(record) : serial_relevant(record);
}

RowStatus needs_entry(const Result<ChangePlan>& plan) {
    if (!plan) return {RowState::NeedsEntry, {}, false, 0};
    return {RowState::NeedsEntry, {}, true, size_t(plan->end_after - plan->end_before)};
}

// The append request that sets a serial label again; none for labels that cannot be requested.
std::optional<PlanRequest> serial_request(const std::string& label) {
    PlanRequest request;
    if (label == "none") {
        request.serial_none = true;
    } else if (label == "zeros") {
        request.serial = std::string(kSerialDigits, '0');
    } else if (label == kDefaultSerialLabel) {
        request.serial_follows_mac = true;
    } else if (label.starts_with(kCustomPrefix)) {
        request.serial = label.substr(kCustomPrefix.size());
    } else {
        return std::nullopt;
    }
    return request;
}

// What going back to a value takes; the image's stream and current value are passed in, already known.
RowStatus status_of(std::span<const uint8_t> image, const RecordStream& stream, ValueKind kind, const std::string& value,
                    const std::string& current) {
    if (value == current) return {};
    if (kind == ValueKind::Mac) {
        if (auto kill = switch_back_offsets(image, stream, value, std::nullopt)) return {RowState::SwitchBack, *kill, false, 0};
        return needs_entry(plan_append(image, PlanRequest{value, std::nullopt, false, false}, PlanDetail::CostOnly));
    }
    if (auto kill = switch_back_offsets(image, stream, std::nullopt, value)) return {RowState::SwitchBack, *kill, false, 0};
    auto request = serial_request(value);
    if (!request) return {RowState::NeedsEntry, {}, false, 0};
    return needs_entry(plan_append(image, *request, PlanDetail::CostOnly));
}

bool is_partial(const std::string& value) { return value.find('?') != std::string::npos; }

}  // namespace

bool mac_relevant(const EfuseRecord& record) { return covers(record, RecordKind::Pla, kMacAddr, kMacLength); }

bool serial_relevant(const EfuseRecord& record) {
    return covers(record, RecordKind::Usb, kSerialIndexAddr, 1) ||
           covers(record, RecordKind::Usb, kSerialBlockAddr, kSerialBlockLength);
}

std::string value_after(std::span<const EfuseRecord> records, ValueKind kind) {
    Identity id = identity_of(records);
    return kind == ValueKind::Mac ? id.mac : serial_label_short(id);
}

Result<ValueHistory> value_history(std::span<const uint8_t> image, ValueKind kind) {
    auto stream = check_plannable(image);
    if (!stream) return fail(stream.error());
    ValueHistory history;
    history.kind = kind;
    std::span<const EfuseRecord> records = stream->records;
    for (size_t i = 0; i < records.size(); ++i)
        if (relevant(records[i], kind))
            history.entries.push_back({value_after(records.first(i + 1), kind), records[i].offset, records[i].bytes.size()});
    history.current = value_after(records, kind);
    if (kind == ValueKind::Serial) history.default_value = std::string(kDefaultSerialLabel);
    return history;
}

Result<std::vector<HistoryRow>> history_rows(std::span<const uint8_t> image, ValueKind kind,
                                             std::span<const std::string> extra_values) {
    auto history = value_history(image, kind);
    if (!history) return fail(history.error());
    auto stream = check_plannable(image);  // passes: the history was read from it
    std::optional<std::string> factory = history->default_value;
    if (kind == ValueKind::Mac && !history->entries.empty()) factory = history->entries.front().value;

    std::vector<std::string> candidates;
    for (auto it = history->entries.rbegin(); it != history->entries.rend(); ++it) candidates.push_back(it->value);
    if (history->default_value) candidates.push_back(*history->default_value);
    candidates.insert(candidates.end(), extra_values.begin(), extra_values.end());

    std::vector<HistoryRow> rows;
    for (const auto& value : candidates) {
        bool seen = std::any_of(rows.begin(), rows.end(), [&](const HistoryRow& row) { return row.value == value; });
        if (seen || is_partial(value)) continue;
        rows.push_back({value, status_of(image, *stream, kind, value, history->current), value == factory});
    }
    return rows;
}

std::optional<RowStatus> value_status(std::span<const uint8_t> image, ValueKind kind, const std::string& value) {
    // A row's status depends on its value alone, so the one row is computed without the others.
    auto stream = check_plannable(image);
    if (!stream || is_partial(value)) return std::nullopt;
    return status_of(image, *stream, kind, value, value_after(stream->records, kind));
}

std::vector<HistoryRow> with_backup_factory_serial(std::vector<HistoryRow> serial_rows, std::span<const uint8_t> first_image) {
    auto first = check_plannable(first_image);
    if (!first) return serial_rows;
    std::string original = value_after(first->records, ValueKind::Serial);
    for (auto& row : serial_rows) row.factory = row.value == original;
    return serial_rows;
}

std::string first_seen(const HistoryRow& row, ValueKind kind, std::span<const SeenEvent> backup_history) {
    if (row.factory) return std::string(kFactory);
    for (const auto& event : backup_history) {
        const std::string& value = kind == ValueKind::Mac ? event.mac_after : event.serial_setting_after;
        if (value == row.value) return event.utc.substr(0, kDateLength);
    }
    return std::string(kBeforeThisApp);
}

}  // namespace kelmora
