#pragma once
#include "image/efuse.hpp"
#include "image/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

enum class ValueKind : uint8_t { Mac, Serial };

// The serial setting an adapter without any serial record uses.
constexpr std::string_view kDefaultSerialLabel = "follows MAC";

bool mac_relevant(const EfuseRecord& record);
bool serial_relevant(const EfuseRecord& record);

// The MAC text ("??" for unwritten bytes) or the short serial label those records give.
std::string value_after(std::span<const EfuseRecord> records, ValueKind kind);

struct HistoryEntry {
    std::string value;   // the value in effect right after this record
    uint16_t offset = 0;  // the record that produced it
    size_t length = 0;
    bool operator==(const HistoryEntry&) const = default;
};

struct ValueHistory {
    ValueKind kind = ValueKind::Mac;
    std::vector<HistoryEntry> entries;  // one per relevant record, oldest first
    std::string current;
    std::optional<std::string> default_value;  // the serial setting only
};

Result<ValueHistory> value_history(std::span<const uint8_t> image, ValueKind kind);

enum class RowState : uint8_t { Current, SwitchBack, NeedsEntry };

struct RowStatus {
    RowState state = RowState::Current;
    std::vector<uint16_t> kill;  // SwitchBack: the records whose switching off gives the value
    bool fits = false;           // NeedsEntry: an append plan for the value exists
    size_t bytes = 0;            // NeedsEntry: what that plan appends; 0 when it does not fit
    bool operator==(const RowStatus&) const = default;
};

struct HistoryRow {
    std::string value;
    RowStatus status;
    bool factory = false;
    bool operator==(const HistoryRow&) const = default;
};

// Every value the image has used, newest first, then the default serial setting, then the
// extra values (taken from the backup's history), each with what going back to it takes.
Result<std::vector<HistoryRow>> history_rows(std::span<const uint8_t> image, ValueKind kind,
                                             std::span<const std::string> extra_values);

// The status a single value would get as a row; none for an unusable image or a partial MAC.
std::optional<RowStatus> value_status(std::span<const uint8_t> image, ValueKind kind, const std::string& value);

// A backup knows better which serial setting the adapter came with: the one of its first image.
// Rows stay as they are when that image cannot be read.
std::vector<HistoryRow> with_backup_factory_serial(std::vector<HistoryRow> serial_rows,
                                                   std::span<const uint8_t> first_image);

// What first_seen needs of one backup history event.
struct SeenEvent {
    std::string utc;
    std::string mac_after;
    std::string serial_setting_after;
};

// "factory", the date of the oldest backup event that had the value, or "before this app".
std::string first_seen(const HistoryRow& row, ValueKind kind, std::span<const SeenEvent> backup_history);

}  // namespace kelmora
