#pragma once
#include "app/app_state.hpp"
#include "history/history.hpp"
#include "history/propose_change.hpp"

#include <optional>
#include <string>

namespace kelmora {

// The change the editor's inputs ask for.
struct EditorRequest {
    std::string mac;                           // canonical, always present even when unchanged
    std::optional<std::string> custom_serial;  // 15 characters
    bool serial_follows_mac = false;
    bool serial_none = false;
    bool operator==(const EditorRequest&) const = default;
};

constexpr std::string_view kEnterAllSerialDigits = "Enter all 15 serial characters (0-9, A-F).";
constexpr std::string_view kAllZerosSerial = "000000000000000";

Result<EditorRequest> editor_request(const AppState& state);

// The cheapest way to the editor's request on the loaded image.
Result<ChangeProposal> plan_editor_change(const AppState& state);

// The same, planned again only when the loaded image or the editor's request differ from the
// last call's: a frame may ask for it more than once, and most frames change neither.
struct EditorChangeMemo {
    EfuseDump image;
    Result<EditorRequest> request;
    Result<ChangeProposal> proposal;
};
const Result<ChangeProposal>& remembered_editor_change(AppState& state);

// Whether the proposal writes anything at all.
bool has_content(const ChangeProposal& proposal);

// The boxes and the serial choice as the loaded adapter is now; closes the review.
void reset_editor(AppState& state);
// "Reset to current": the same, and the notice goes too.
void reset_to_current(AppState& state);

// The Safe/Advanced switch. Safe puts the adapter's maker part back into the first boxes.
void set_advanced(AppState& state, bool advanced);

// A value chosen in a note or the history: a 12-digit MAC, or a short serial label.
void apply_value(AppState& state, ValueKind kind, const std::string& text);

// A "Use this" click in the History card: the value goes into the editor.
struct HistoryPick {
    ValueKind kind = ValueKind::Mac;
    std::string value;
};
void use_history_value(AppState& state, const HistoryPick& pick);

}  // namespace kelmora
