// The cheapest way to a requested MAC and serial: an append, a free switch-back, or a
// switch-back of one value followed by the append of the other.
#include "history/propose_change.hpp"

#include "history/history.hpp"
#include "history/switch_back_search.hpp"
#include "image/identity.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

std::string serial_target_label(const std::optional<std::string>& custom_serial, bool follows, bool none,
                                 const std::string& current_label) {
    if (none) return "none";
    if (custom_serial) {
        bool zeros = std::all_of(custom_serial->begin(), custom_serial->end(), [](char c) { return c == '0'; });
        return zeros ? "zeros" : "custom " + *custom_serial;
    }
    if (follows) return std::string(kDefaultSerialLabel);
    return current_label;
}

size_t appended_bytes(std::span<const ChangePlan> steps) {
    size_t total = 0;
    for (const auto& step : steps) total += step.end_after - step.end_before;
    return total;
}

// A switch-back of one value followed by the append of the whole request.
std::optional<ChangeProposal> two_steps(const std::optional<ChangePlan>& kill, const PlanRequest& request,
                                        std::string_view first, std::string_view second) {
    if (!kill) return std::nullopt;
    auto append = plan_append(kill->after_image, request);
    if (!append) return std::nullopt;
    std::string description = fmt::format("Step 1 of 2: switches the {} back for free. Step 2 writes the {} ({} bytes).",
                                          first, second, append->end_after - append->end_before);
    return ChangeProposal{{*kill, std::move(*append)}, std::move(description)};
}

bool beats(const std::optional<ChangeProposal>& option, const Result<ChangePlan>& plain) {
    return option && (!plain || appended_bytes(option->steps) < appended_bytes(std::span(&*plain, 1)));
}

Result<ChangeProposal> single_step(Result<ChangePlan> plain) {
    if (!plain) return fail(plain.error());
    return ChangeProposal{{std::move(*plain)}, std::nullopt};
}

}  // namespace

Result<ChangeProposal> propose_change(std::span<const uint8_t> image, const std::string& target_mac,
                                      const std::optional<std::string>& custom_serial, bool serial_follows_mac,
                                      bool serial_none) {
    PlanRequest request{target_mac, custom_serial, serial_follows_mac, serial_none};
    auto plain = plan_append(image, request);
    // A request the planner refuses as contradictory, or with a custom serial it could never
    // store, must not turn into a switch-back either ("000" would otherwise match stored zeros).
    int serial_wishes = int(custom_serial.has_value()) + int(serial_follows_mac) + int(serial_none);
    bool unstorable_serial = custom_serial && !check_custom_serial(*custom_serial);
    if (!plain && (serial_wishes > 1 || unstorable_serial)) return fail(plain.error());
    auto stream = check_plannable(image);
    if (!stream) return fail(stream.error());
    auto mac = MacAddress::parse_text(target_mac);
    if (!mac) return fail(mac.error());

    Identity current = identity_of(stream->records);
    std::string current_label = serial_label_short(current);
    std::string mac_text = mac->canonical();
    std::string label = serial_target_label(custom_serial, serial_follows_mac, serial_none, current_label);
    if (auto full = find_switch_back(image, *stream, mac_text, label)) return ChangeProposal{{std::move(*full)}, std::nullopt};
    if (mac_text == current.mac || label == current_label) return single_step(std::move(plain));

    auto mac_first = two_steps(find_switch_back(image, *stream, mac_text, std::nullopt), request, "MAC", "serial");
    if (beats(mac_first, plain)) return std::move(*mac_first);
    auto serial_first = two_steps(find_switch_back(image, *stream, std::nullopt, label), request, "serial", "MAC");
    if (beats(serial_first, plain)) return std::move(*serial_first);
    return single_step(std::move(plain));
}

}  // namespace kelmora
