#include "views/page_model.hpp"

#include "app/close_request.hpp"
#include "app/frame.hpp"
#include "image/identity.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

namespace kelmora {

PillLook step_pill(int i, int step) {
    PillLook look;
    look.label = fmt::format("{}  {}", i, kStepNames[i - 1]);
    if (i < step) {
        look.fill = with_opacity(kGreen, 0.20f);
        look.outline = with_opacity(kGreen, 0.60f);
        look.text = kGreen;
        look.check = true;
    } else if (i == step) {
        look.fill = with_opacity(kBlue, 0.35f);
        look.outline = kBlue;
        look.text = kWhite;
    } else {
        look.fill = Rgba{0, 0, 0, 0};
        look.outline = kDarkGrey;
        look.text = kGrey;
    }
    return look;
}

Badge adapter_count_badge(size_t adapters) {
    return {fmt::format("{} adapter{} plugged in", adapters, adapters == 1 ? "" : "s"), adapters > 0 ? kBlue : kGrey};
}

Badge administrator_badge(bool administrator) {
    return administrator ? Badge{"Administrator", kGreen} : Badge{"Not administrator", kRed};
}

std::optional<Badge> access_badge(const AppState& state) {
    if (!state.platform.adapter_access) return administrator_badge(state.administrator);
    if (!state.adapter_access) return std::nullopt;
    return *state.adapter_access ? Badge{"Adapter access", kGreen} : Badge{"No adapter access", kRed};
}

float job_progress_fraction(uint32_t dwords_read) {
    return std::min(1.0f, static_cast<float>(dwords_read) / 2048.0f);
}

std::optional<std::string_view> close_wait_text(const AppState& state) {
    if (!state.close_after_write || !write_running(state)) return std::nullopt;
    return kCloseAfterWrite;
}

std::string_view replug_wait_text(const ReplugWait& wait) {
    return wait.unplugged_seen ? "Waiting for the adapter to come back..." : "Waiting for the adapter to be unplugged...";
}

const CutWrite* cut_write_notice(const AppState& state) {
    if (state.job || !state.loaded || !state.loaded->cut_write) return nullptr;
    return &*state.loaded->cut_write;
}

std::optional<RereadButton> reread_button(const AppState& state) {
    if (!state.job && !state.loaded && state.failed_read)
        return RereadButton{
            .lines = {std::string(state.failed_read->never_retry ? kNeverRetryReadPrompt : kFailedReadPrompt)},
            .label = "Read the adapter again",
            .enabled = read_again_target(state).has_value(),
        };
    if (state.job || !state.loaded) return std::nullopt;
    std::vector<std::string> lines;
    for (const auto& line : {state.loaded->identity_disagreement, state.loaded->reread_prompt})
        if (line) lines.push_back(*line);
    // A kept journal is first told in the error line; once that shows something else, or
    // nothing, the reason writing stays disabled still stands here.
    if (const auto& journal = state.loaded->journal_problem; journal && state.error != journal)
        lines.push_back(*journal);
    if (lines.empty()) return std::nullopt;
    return RereadButton{
        .lines = std::move(lines),
        .label = state.interrupted ? "Read the adapter and finish the interrupted switch..." : "Read the adapter again",
        .enabled = read_again_target(state).has_value(),
    };
}

AdapterChoice adapter_choice(const AppState& state) {
    if (state.adapters.empty() && !state.loaded && !state.job) return AdapterChoice::no_adapter_text;
    if (state.adapters.size() >= 2 && !state.replug) return AdapterChoice::picker;
    return AdapterChoice::none;
}

std::string picker_row(const AdapterEntry& entry) {
    return fmt::format("{}    {}", entry.friendly_name, mac_colon_form(entry.mac));
}

bool picker_row_selected(const AppState& state, const AdapterEntry& entry) {
    return state.loaded && state.loaded->entry.guid == entry.guid;
}

bool editor_enabled(const AppState& state) { return !state.job && !state.replug; }

std::string maker_part(const AppState& state) {
    if (!state.loaded || !state.loaded->mac) return {};
    return mac_colon_form(state.loaded->mac->canonical().substr(0, 6));
}

float card_row_padding(std::optional<float> own_last, float taller_natural) {
    float p = own_last ? std::max(0.0f, taller_natural - *own_last) : 0.0f;
    return std::round((8.0f + p) * 32.0f) / 32.0f;
}

bool store_natural_height(std::optional<float> remembered, float measured) {
    return !remembered || measured > *remembered + 0.5f;
}

bool height_fit_due(uint32_t frame, bool loaded, bool preview) { return frame >= 2 && (loaded || preview); }

float fitted_window_height(float content_height, std::optional<float> monitor_height) {
    float highest = monitor_height ? std::max(700.0f, 0.92f * *monitor_height) : 1104.0f;
    return std::clamp(content_height + 24.0f, 700.0f, highest);
}

namespace {

std::string usb_serial_fact(const LoadedAdapter& loaded) {
    const std::string& suffix = loaded.entry.instance_suffix;
    if (loaded.identity.serial_index == kSerialNone || suffix.find('&') != std::string::npos) return "none";
    return suffix;
}

std::string factory_mac_fact(const LoadedAdapter& loaded) {
    auto mac = factory_mac(loaded.stream.records);
    return mac ? mac->display() : "unknown";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> adapter_facts(const LoadedAdapter& loaded) {
    return {
        {"Name", loaded.entry.friendly_name},
        {"MAC", mac_colon_form(loaded.identity.mac)},
        {"USB serial", usb_serial_fact(loaded)},
        {"Serial mode", serial_label_long(loaded.identity)},
        {"Factory MAC", factory_mac_fact(loaded)},
    };
}

BackupLine backup_line(const LoadedAdapter& loaded) {
    if (!loaded.backup) return {fmt::format("Problem: {} Writing is disabled.", loaded.backup.error()), "", false};
    const auto& path = loaded.backup->path;
    return {path.filename().string(), path.string(), true};
}

std::string writes_text(const LoadedAdapter& loaded) {
    const auto& history = backup_history(loaded);
    auto writes = std::ranges::count_if(history, [](const Event& event) { return event.kind != "read"; });
    return fmt::format("{} recorded in the backup", writes);
}

StorageFigures storage_figures(const RecordStream& stream) {
    int used = static_cast<int>(stream.end);
    int free = static_cast<int>(kNormalStreamEnd) - used;
    int total = used + free;
    return {free, total, std::min(1.0f, static_cast<float>(used) / static_cast<float>(total)),
            fmt::format("{} bytes free", free), fmt::format("of {}", total)};
}

bool shows_custom_serial_note(const Identity& identity) {
    return serial_label_long(identity) == "Custom stored serial";
}

std::string change_date_text(std::string_view utc) {
    auto boundary = [&](size_t i) { return i >= utc.size() || (static_cast<uint8_t>(utc[i]) & 0xC0) != 0x80; };
    if (utc.size() < 16 || !boundary(10) || !boundary(11) || !boundary(16)) return std::string(utc);
    return fmt::format("{} {} UTC", utc.substr(0, 10), utc.substr(11, 5));
}

std::vector<RecentChange> recent_changes(const std::vector<Event>& history) {
    std::vector<RecentChange> rows;
    for (size_t i = 1; i < history.size(); ++i) {
        const Event& before = history[i - 1];
        const Event& event = history[i];
        std::vector<std::string> items;
        if (event.mac_after != before.mac_after) items.push_back("MAC " + mac_colon_form(event.mac_after));
        if (event.serial_setting_after != before.serial_setting_after)
            items.push_back("serial " + serial_label_display(event.serial_setting_after));
        if (items.empty()) continue;
        std::string_view suffix = event.kind == "kill" ? " (switch-back)" : event.kind == "read" ? " (found on read)" : "";
        rows.push_back({change_date_text(event.utc), fmt::format("{}{}", fmt::join(items, ", "), suffix)});
    }
    std::ranges::reverse(rows);
    if (rows.size() > kRecentChangeSlots) rows.resize(kRecentChangeSlots);
    return rows;
}

const std::vector<Event>& backup_history(const LoadedAdapter& loaded) {
    static const std::vector<Event> none;
    return loaded.backup ? loaded.backup->file.history : none;
}

std::vector<std::string_view> log_lines_shown(const std::vector<std::string>& log) {
    std::vector<std::string_view> lines;
    size_t count = std::min(log.size(), kLogLinesShown);
    lines.reserve(count);
    for (size_t i = 0; i < count; ++i) lines.emplace_back(log[log.size() - 1 - i]);
    return lines;
}

}  // namespace kelmora
