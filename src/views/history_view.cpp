#include "views/history_view.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kelmora {

namespace {

constexpr size_t kRowsBeforeScrolling = 9;
constexpr std::array<float, 4> kColumnShares = {0.34f, 0.22f, 0.27f, 0.17f};
constexpr float kHiddenSlack = 1;

struct StatusLook {
    ToneText text;
    std::string hover;
};

StatusLook status_look(const RowStatus& status) {
    switch (status.state) {
        case RowState::Current: return {{"current", Tone::Green}, "This is the value the adapter uses now."};
        case RowState::SwitchBack:
            return {{"free switch-back", Tone::Blue},
                    "Used before. Going back costs no space: the newer entries are set to zero."};
        case RowState::NeedsEntry: break;
    }
    if (status.fits)
        return {{fmt::format("new entry: {} bytes", status.bytes), Tone::Grey},
                fmt::format("Used before, but going back needs a new entry of {} bytes.", status.bytes)};
    return {{"does not fit", Tone::Red}, "Used before, but going back needs more space than is left."};
}

std::vector<SeenEvent> seen_events(const LoadedBackup* backup) {
    std::vector<SeenEvent> events;
    if (!backup) return events;
    for (const auto& event : backup->file.history)
        events.push_back({event.utc, event.mac_after, event.serial_setting_after});
    return events;
}

}  // namespace

std::vector<HistoryRowView> history_row_views(std::span<const HistoryRow> rows, ValueKind kind,
                                              const LoadedBackup* backup) {
    std::vector<SeenEvent> events = seen_events(backup);
    std::vector<HistoryRowView> views;
    for (const auto& row : rows) {
        StatusLook look = status_look(row.status);
        views.push_back({kind == ValueKind::Mac ? mac_colon_form(row.value) : row.value,
                         first_seen(row, kind, events), std::move(look.text), std::move(look.hover),
                         row.status.state != RowState::Current, row.value});
    }
    return views;
}

HistoryLayout history_layout(float width, size_t mac_rows, size_t serial_rows) {
    HistoryLayout layout;
    layout.side_by_side = width >= kHistorySideBySideWidth;
    size_t rows = layout.side_by_side ? std::max(mac_rows, serial_rows) : mac_rows + serial_rows;
    layout.scrolled = rows >= kRowsBeforeScrolling;
    return layout;
}

std::array<float, 4> history_column_widths(float width) {
    std::array<float, 4> widths{};
    for (size_t i = 0; i < widths.size(); ++i) widths[i] = kColumnShares[i] * (width - kHistoryTableMargin);
    return widths;
}

bool history_row_highlighted(size_t index) { return index % 2 == 0; }

std::optional<std::string> history_more_hint(float hidden_height) {
    if (hidden_height <= kHiddenSlack) return std::nullopt;
    return fmt::format("{} more, scroll", int(std::ceil(hidden_height / kHistoryFadeHeight)));
}

}  // namespace kelmora
