#include "views/pairing_notes.hpp"

#include "app/editor.hpp"
#include "image/hex.hpp"
#include "planning/plan_cost.hpp"
#include "history/propose_change.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

namespace kelmora {

namespace {

constexpr std::string_view kCustomPrefix = "custom ";
constexpr std::string_view kEmbeddedMacPrefix = "003";  // what a follows-MAC serial puts before the MAC
constexpr size_t kMacDigits = 12;
constexpr size_t kMaxEarlierPairNotes = 3;

struct ValuePair {
    std::string mac;
    std::string serial_label;
    bool operator==(const ValuePair&) const = default;
};

std::string label_of(const EditorRequest& request, const Identity& current) {
    if (request.serial_none) return "none";
    if (request.custom_serial) {
        const std::string& serial = *request.custom_serial;
        if (std::ranges::all_of(serial, [](char c) { return c == '0'; })) return "zeros";
        return std::string(kCustomPrefix) + serial;
    }
    if (request.serial_follows_mac) return std::string(kDefaultSerialLabel);
    return serial_label_short(current);
}

std::string cost_words(const Result<ChangeProposal>& proposal) {
    if (!proposal || proposal->steps.empty()) return "not possible";
    const auto& steps = proposal->steps;
    if (steps.size() == 1 && is_switch_back(steps[0])) return "costs 0 bytes (free switch-back)";
    int bytes = 0;
    for (const auto& step : steps) bytes += bytes_spent(step);
    if (steps.size() == 1) return fmt::format("costs {} bytes", bytes);
    return fmt::format("costs {} bytes in {} steps", bytes, steps.size());
}

// The MAC inside a custom serial of the form 003 + 12 hex digits, upper case.
std::optional<std::string> embedded_mac(std::string_view serial_label) {
    if (!serial_label.starts_with(kCustomPrefix)) return std::nullopt;
    std::string_view serial = serial_label.substr(kCustomPrefix.size());
    if (serial.size() != kEmbeddedMacPrefix.size() + kMacDigits || !serial.starts_with(kEmbeddedMacPrefix))
        return std::nullopt;
    std::string_view digits = serial.substr(kEmbeddedMacPrefix.size());
    if (hex_filter(digits, kMacDigits).size() != kMacDigits) return std::nullopt;
    return hex_filter(digits, kMacDigits);
}

void add_pair(std::vector<ValuePair>& pairs, ValuePair pair) {
    if (pair.mac.find('?') != std::string::npos || !parse_serial_label(pair.serial_label)) return;
    if (std::ranges::find(pairs, pair) == pairs.end()) pairs.push_back(std::move(pair));
}

// Every (MAC, serial setting) the adapter has shown, newest first: the backup's events, then
// the identity after each MAC or serial record of the stream.
std::vector<ValuePair> earlier_pairs(const LoadedAdapter& loaded) {
    std::vector<ValuePair> pairs;
    if (loaded.backup)
        for (const auto& event : loaded.backup->file.history | std::views::reverse)
            add_pair(pairs, {event.mac_after, event.serial_setting_after});
    std::span<const EfuseRecord> records = loaded.stream.records;
    for (size_t end = records.size(); end > 0; --end) {
        const EfuseRecord& record = records[end - 1];
        if (!mac_relevant(record) && !serial_relevant(record)) continue;
        Identity identity = identity_of(records.first(end));
        add_pair(pairs, {identity.mac, serial_label_short(identity)});
    }
    return pairs;
}

NoteAction value_action(std::span<const uint8_t> image, std::string_view text, const std::string& mac,
                        const std::string& serial_label, bool applies_mac) {
    NoteAction action{cost_text(image, text, mac, serial_label), std::nullopt, serial_label};
    if (applies_mac) action.mac = mac;
    return action;
}

}  // namespace

std::string cost_text(std::span<const uint8_t> image, std::string_view label, const std::string& target_mac,
                      std::string_view serial_label) {
    auto serial = parse_serial_label(serial_label);
    if (!serial) return std::string(kSerialSettingNotSupported);
    using Kind = SerialRequest::Kind;
    auto proposal = propose_change(image, target_mac,
                                   serial->kind == Kind::Custom ? std::optional(serial->custom) : std::nullopt,
                                   serial->kind == Kind::FollowsMac, serial->kind == Kind::NoSerial);
    return fmt::format("{}, {}", label, cost_words(proposal));
}

std::optional<std::string> target_serial_label(const AppState& state) {
    if (!state.loaded) return std::nullopt;
    auto request = editor_request(state);
    if (!request) return std::nullopt;
    return label_of(*request, state.loaded->identity);
}

std::vector<PairingNote> pairing_notes(const AppState& state) {
    if (!state.loaded) return {};
    auto request = editor_request(state);
    if (!request) return {};
    const LoadedAdapter& loaded = *state.loaded;
    const std::string& target_mac = request->mac;
    const std::string& current_mac = loaded.identity.mac;
    const std::string target_serial = label_of(*request, loaded.identity);
    const std::string current_serial = serial_label_short(loaded.identity);
    const bool mac_changes = target_mac != current_mac;
    if (target_serial == current_serial && (!mac_changes || target_serial == "none" || target_serial == "zeros"))
        return {};

    const std::string follows(kDefaultSerialLabel);
    std::vector<PairingNote> notes;
    std::vector<std::string> offered;  // serial settings the notes above already offer with the target MAC
    if (mac_changes && target_serial == current_serial && target_serial != follows) {
        std::string shown = serial_label_display(target_serial);
        notes.push_back({fmt::format("The USB serial stays {}. It will not match the new MAC.", shown),
                         {value_action(loaded.image, "Match the MAC (manufacturer default)", target_mac, follows, false),
                          NoteAction{fmt::format("Keep {}", shown), std::nullopt, std::nullopt, true}}});
        offered.push_back(follows);
    }
    if (auto embedded = embedded_mac(target_serial)) {
        PairingNote note{fmt::format("This serial belongs to MAC {}.", mac_colon_form(*embedded)), {}};
        if (*embedded != target_mac) {
            note.actions.push_back(value_action(loaded.image, fmt::format("Also set the MAC to {}", mac_colon_form(*embedded)),
                                                *embedded, target_serial, true));
            note.actions.push_back(value_action(loaded.image, "Use follows-MAC instead", target_mac, follows, false));
            offered.push_back(follows);
        }
        notes.push_back(std::move(note));
    }
    if (mac_changes) {
        size_t added = 0;
        for (const auto& pair : earlier_pairs(loaded)) {
            if (added == kMaxEarlierPairNotes) break;
            if (pair.mac != target_mac || pair.serial_label == target_serial ||
                std::ranges::find(offered, pair.serial_label) != offered.end())
                continue;
            std::string shown = serial_label_display(pair.serial_label);
            notes.push_back({fmt::format("Earlier, MAC {} was used with serial {}.", mac_colon_form(pair.mac), shown),
                             {value_action(loaded.image, fmt::format("Use {} again", shown), target_mac,
                                           pair.serial_label, false)}});
            ++added;
        }
    }
    std::erase_if(notes, [&](const PairingNote& note) {
        return std::ranges::find(state.dismissed_notes, note.text) != state.dismissed_notes.end();
    });
    return notes;
}

void apply_note_action(AppState& state, const PairingNote& note, const NoteAction& action) {
    if (action.keep) {
        if (std::ranges::find(state.dismissed_notes, note.text) == state.dismissed_notes.end())
            state.dismissed_notes.push_back(note.text);
        return;
    }
    if (action.mac) apply_value(state, ValueKind::Mac, *action.mac);
    if (action.serial) apply_value(state, ValueKind::Serial, *action.serial);
}

}  // namespace kelmora
