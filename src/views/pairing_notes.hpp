#pragma once
#include "app/app_state.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora {

// One button of a note: what it applies to the editor, or (Keep) that the note is dismissed.
struct NoteAction {
    std::string label;                  // the cost_text of the action, or "Keep {serial}"
    std::optional<std::string> mac;     // 12 hex digits to put into the boxes
    std::optional<std::string> serial;  // short serial label to choose
    bool keep = false;                  // dismisses the note instead
    bool operator==(const NoteAction&) const = default;
};

// A hint about how the new MAC and the USB serial go together.
struct PairingNote {
    std::string text;
    std::vector<NoteAction> actions;
    bool operator==(const PairingNote&) const = default;
};

// "{label}, {cost}": what reaching the target MAC with that serial setting would spend.
std::string cost_text(std::span<const uint8_t> image, std::string_view label, const std::string& target_mac,
                      std::string_view serial_label);

// The short serial label the editor's request asks for; none while the request is incomplete.
std::optional<std::string> target_serial_label(const AppState& state);

// The notes for the editor's current inputs, without the dismissed ones.
std::vector<PairingNote> pairing_notes(const AppState& state);

// A note's button: applies its MAC and serial, or dismisses the note.
void apply_note_action(AppState& state, const PairingNote& note, const NoteAction& action);

}  // namespace kelmora
