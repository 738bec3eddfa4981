// What a change gives up: the stored values its switch-backs use up, and what going back to
// each value replaced costs afterwards.
#include "history/switch_back_notes.hpp"

#include "history/history.hpp"
#include "image/identity.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

std::string display_value(ValueKind kind, const std::string& value) {
    return kind == ValueKind::Mac ? mac_colon_form(value) : value;
}

struct UsedValue {
    ValueKind kind;
    std::string value;
    bool operator==(const UsedValue&) const = default;
};

void add_killed_values(std::vector<UsedValue>& used, std::span<const uint8_t> image, ValueKind kind,
                       std::span<const uint16_t> kill) {
    auto history = value_history(image, kind);
    if (!history) return;
    for (const auto& entry : history->entries) {
        UsedValue value{kind, entry.value};
        bool killed = std::find(kill.begin(), kill.end(), entry.offset) != kill.end();
        if (killed && std::find(used.begin(), used.end(), value) == used.end()) used.push_back(value);
    }
}

// The values whose records the steps switch off, so that they cannot take effect again.
std::vector<UsedValue> used_up_values(std::span<const uint8_t> image, std::span<const ChangePlan> steps) {
    std::vector<UsedValue> used;
    std::span<const uint8_t> step_image = image;
    for (const auto& step : steps) {
        if (!step.requests.kill.empty()) {
            add_killed_values(used, step_image, ValueKind::Mac, step.requests.kill);
            add_killed_values(used, step_image, ValueKind::Serial, step.requests.kill);
        }
        step_image = step.after_image;
    }
    return used;
}

}  // namespace

std::optional<std::string> switch_back_notes(std::span<const uint8_t> image, std::span<const ChangePlan> steps) {
    auto start = check_plannable(image);
    std::span<const uint8_t> final_image = steps.empty() ? image : std::span<const uint8_t>(steps.back().after_image);
    auto final_stream = check_plannable(final_image);
    if (!start || !final_stream) return std::nullopt;
    auto current_of = [](const RecordStream& stream, ValueKind kind) { return value_after(stream.records, kind); };

    std::vector<std::string> notes;
    auto used = used_up_values(image, steps);
    for (const auto& value : used) {
        if (value.value == current_of(*final_stream, value.kind)) continue;
        auto status = value_status(final_image, value.kind, value.value);
        if (!status || status->state != RowState::NeedsEntry) continue;
        std::string shown = display_value(value.kind, value.value);
        notes.push_back(status->fits ? fmt::format("Going back to \"{}\" later costs {} bytes: this switch-back uses that entry up.",
                                                   shown, status->bytes)
                                     : fmt::format("Going back to \"{}\" later will not fit: this switch-back uses that entry up.", shown));
    }
    for (ValueKind kind : {ValueKind::Mac, ValueKind::Serial}) {
        std::string old_value = current_of(*start, kind);
        bool used_up = std::find(used.begin(), used.end(), UsedValue{kind, old_value}) != used.end();
        if (old_value == current_of(*final_stream, kind) || used_up || old_value.find('?') != std::string::npos) continue;
        auto status = value_status(final_image, kind, old_value);
        if (!status || status->state == RowState::Current) continue;
        std::string shown = display_value(kind, old_value);
        if (status->state == RowState::SwitchBack)
            notes.push_back(fmt::format("Switching back to \"{}\" later stays free.", shown));
        else if (status->fits)
            notes.push_back(fmt::format("Going back to \"{}\" later costs {} bytes.", shown, status->bytes));
        else
            notes.push_back(fmt::format("Going back to \"{}\" later will not fit.", shown));
    }
    if (notes.empty()) return std::nullopt;
    std::string text = notes.front();
    for (size_t i = 1; i < notes.size(); ++i) text += " " + notes[i];
    return text;
}

}  // namespace kelmora
