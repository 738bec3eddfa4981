#pragma once
#include "app/editor.hpp"
#include "views/tone.hpp"
#include "history/history.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// One row as the History card shows it.
struct HistoryRowView {
    std::string value;       // a MAC in display form, a serial setting label as it is
    std::string first_seen;
    ToneText status;
    std::string hover;
    bool can_use = false;    // has a "Use this" button (every row but the current one)
    std::string pick;        // what "Use this" applies: 12 hex digits or a short serial label
};

std::vector<HistoryRowView> history_row_views(std::span<const HistoryRow> rows, ValueKind kind,
                                              const LoadedBackup* backup);

constexpr std::string_view kHistoryExplanation =
    "Everything this adapter has stored, newest first. Older values can be switched back to for free. A value you "
    "leave that way is used up and needs a new entry to come back.";
constexpr float kHistorySideBySideWidth = 900;
constexpr float kHistoryScrollMaxHeight = 276;
constexpr float kHistoryHeaderHeight = 22;
constexpr float kHistoryRowHeight = 28;
constexpr float kHistoryFadeHeight = 28;
constexpr float kHistoryTableMargin = 16;

// How the two tables are placed for the available width.
struct HistoryLayout {
    bool side_by_side = false;
    bool scrolled = false;  // inside "history-scroll", at most 276 points high
};
HistoryLayout history_layout(float width, size_t mac_rows, size_t serial_rows);

// Value, First seen, Status and the button column for a table of that width.
std::array<float, 4> history_column_widths(float width);

// Every other data row, starting with the first, has a highlighted background.
bool history_row_highlighted(size_t index);

// "{n} more, scroll" when more than a point of content is hidden below the scroll area.
std::optional<std::string> history_more_hint(float hidden_height);

}  // namespace kelmora
