#include "app/editor.hpp"
#include "image/hex.hpp"

#include <algorithm>

namespace kelmora {

namespace {

constexpr size_t kMakerDigits = 6;  // the first three bytes, as hex text

bool is_complete_serial(const std::optional<std::string>& serial) {
    return serial && serial->size() == kSerialDigits;
}

int serial_choice_of(const Identity& id) {
    if (id.serial_index == kSerialNone) return kChoiceNoSerial;
    if (id.serial_index == kSerialFollowsMac) return kChoiceFollowsMac;
    if (id.serial_index == kSerialCustom && serial_label_long(id) == "All zeros") return kChoiceZeros;
    if (id.serial_index == kSerialCustom && is_complete_serial(id.stored_serial)) return kChoiceCustom;
    return kKeepUnsupported;
}

void reset_serial_inputs(AppState& state) {
    const Identity& id = state.loaded->identity;
    state.serial_choice = state.serial_choice_at_load = serial_choice_of(id);
    state.custom_serial = is_complete_serial(id.stored_serial) ? *id.stored_serial : "";
    state.custom_entered = false;
}

void set_boxes(AppState& state, std::string_view mac_text, size_t boxes) {
    for (size_t i = 0; i < boxes && 2 * i + 2 <= mac_text.size(); ++i) state.mac_boxes[i] = mac_text.substr(2 * i, 2);
}

Result<std::optional<std::string>> custom_serial_of(const AppState& state) {
    const Identity& id = state.loaded->identity;
    std::string serial = state.custom_serial;
    if (id.serial_index == kSerialCustom && is_complete_serial(id.stored_serial) && !state.custom_entered)
        serial = *id.stored_serial;
    if (serial.size() != kSerialDigits) return fail(std::string(kEnterAllSerialDigits));
    return serial;
}

}  // namespace

Result<EditorRequest> editor_request(const AppState& state) {
    auto mac = validate_mac_boxes(state.mac_boxes);
    if (!mac) return fail(mac.error());
    EditorRequest request;
    request.mac = *mac;
    switch (state.serial_choice) {
        case kChoiceFollowsMac: request.serial_follows_mac = true; break;
        case kChoiceZeros: request.custom_serial = std::string(kAllZerosSerial); break;
        case kChoiceNoSerial: request.serial_none = true; break;
        case kChoiceCustom: {
            auto serial = custom_serial_of(state);
            if (!serial) return fail(serial.error());
            request.custom_serial = *serial;
            break;
        }
        default: break;  // keep the current serial source
    }
    return request;
}

Result<ChangeProposal> plan_editor_change(const AppState& state) {
    if (!state.loaded) return fail("No adapter is loaded.");
    auto request = editor_request(state);
    if (!request) return fail(request.error());
    return propose_change(state.loaded->image, request->mac, request->custom_serial, request->serial_follows_mac,
                          request->serial_none);
}

const Result<ChangeProposal>& remembered_editor_change(AppState& state) {
    auto request = editor_request(state);
    auto& memo = state.editor_change_memo;
    if (memo && state.loaded && memo->image == state.loaded->image && memo->request == request) return memo->proposal;
    EfuseDump image = state.loaded ? state.loaded->image : EfuseDump{};
    memo = std::make_shared<EditorChangeMemo>(EditorChangeMemo{std::move(image), std::move(request),
                                                               plan_editor_change(state)});
    return memo->proposal;
}

bool has_content(const ChangeProposal& proposal) {
    return std::ranges::any_of(proposal.steps, [](const ChangePlan& step) { return !step.dwords.empty(); });
}

void reset_editor(AppState& state) {
    state.review.reset();
    state.confirm_ticked = false;
    if (!state.loaded) return;
    set_boxes(state, state.loaded->identity.mac, state.mac_boxes.size());
    reset_serial_inputs(state);
}

void reset_to_current(AppState& state) {
    reset_editor(state);
    state.notice.reset();
}

void set_advanced(AppState& state, bool advanced) {
    if (state.advanced == advanced) return;
    state.advanced = advanced;
    if (!state.loaded) return;
    reset_serial_inputs(state);
    if (!advanced) set_boxes(state, state.loaded->identity.mac, kMakerDigits / 2);
}

void apply_value(AppState& state, ValueKind kind, const std::string& text) {
    if (kind == ValueKind::Mac) {
        set_boxes(state, text, state.mac_boxes.size());
        if (state.loaded && text.substr(0, kMakerDigits) != state.loaded->identity.mac.substr(0, kMakerDigits))
            state.advanced = true;
        return;
    }
    constexpr std::string_view kCustomPrefix = "custom ";
    if (text == "none") {
        state.serial_choice = kChoiceNoSerial;
    } else if (text == "zeros") {
        state.serial_choice = kChoiceZeros;
    } else if (text == "follows MAC") {
        state.serial_choice = kChoiceFollowsMac;
    } else {
        // Only a stored custom serial's digits go into the box; a label such as
        // "custom (incomplete)" names no value and leaves the box empty.
        std::string digits = text.starts_with(kCustomPrefix) ? text.substr(kCustomPrefix.size()) : "";
        state.serial_choice = kChoiceCustom;
        state.custom_serial = std::ranges::all_of(digits, is_hex_digit) ? digits : "";
        state.custom_entered = true;
    }
}

void use_history_value(AppState& state, const HistoryPick& pick) { apply_value(state, pick.kind, pick.value); }

}  // namespace kelmora
