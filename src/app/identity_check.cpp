#include "app/identity_check.hpp"

#include "app/review_actions.hpp"

#include <fmt/format.h>

#include <vector>

namespace kelmora {

namespace {

constexpr std::string_view kDisagrees = "Writing is disabled because the adapter's identity does not agree: {}.";
constexpr std::string_view kUnconfirmed = "Writing is disabled because the system could not confirm the adapter's "
                                          "identity: {}";
// Some laptops and docks hand the adapter a MAC of their own: the network driver then loads it
// into register D000 and reports it as the interface's MAC, so both differ from the storage
// while agreeing with each other. A storage changed since the adapter was plugged in looks the
// same. Writing stays refused either way; the sentence says why the numbers differ and what to do.
constexpr std::string_view kPassThrough =
    " The chip and the system agree on {}: the system has set it as a pass-through MAC for this adapter, as some "
    "laptops and docks do, and writing needs MAC pass-through turned off (in the firmware settings) or another "
    "machine; or the storage was changed since the adapter was plugged in, and plugging it in again loads it.";
constexpr std::string_view kNoWitness =
    "no network interface is bound to it and its storage predicts no USB serial, so nothing outside the register "
    "path confirms which adapter this is";

// The storage's MAC and each MAC that differs from it, named by where it was read; none when
// they all agree.
std::optional<std::string> mac_difference(const Identity& stored, const MacAddress& chip_mac,
                                          const SystemIdentity& system) {
    std::vector<std::string> differing;
    if (!same_text_ignoring_case(stored.mac, chip_mac.canonical()))
        differing.push_back(fmt::format("chip register D000 MAC {}", chip_mac.display()));
    if (system.interface_name && !same_text_ignoring_case(stored.mac, system.permanent_mac.value_or("")))
        differing.push_back(fmt::format("permanent MAC of {} {}", *system.interface_name,
                                        system.permanent_mac ? mac_colon_form(*system.permanent_mac) : "unknown"));
    if (differing.empty()) return std::nullopt;
    return fmt::format("storage MAC {}, {}", mac_colon_form(stored.mac), fmt::join(differing, ", "));
}

bool pass_through_set(const Identity& stored, const MacAddress& chip_mac, const SystemIdentity& system) {
    return !same_text_ignoring_case(stored.mac, chip_mac.canonical()) && system.permanent_mac &&
           same_text_ignoring_case(*system.permanent_mac, chip_mac.canonical());
}

}  // namespace

std::optional<std::string> identity_disagreement(const Identity& stored, const MacAddress& chip_mac,
                                                 const Result<SystemIdentity>& system) {
    if (!system) return fmt::format(fmt::runtime(kUnconfirmed), system.error());
    std::vector<std::string> differing;
    if (auto macs = mac_difference(stored, chip_mac, *system)) differing.push_back(std::move(*macs));
    auto predicted = predicted_usb_serial(stored);
    if (predicted && !same_text_ignoring_case(*predicted, system->usb_serial.value_or("")))
        differing.push_back(fmt::format("the storage predicts USB serial {}, the device reports {}", *predicted,
                                        system->usb_serial.value_or("none")));
    if (!predicted && !system->interface_name) differing.push_back(std::string(kNoWitness));
    if (differing.empty()) return std::nullopt;
    std::string line = fmt::format(fmt::runtime(kDisagrees), fmt::join(differing, "; "));
    if (pass_through_set(stored, chip_mac, *system))
        line += fmt::format(fmt::runtime(kPassThrough), chip_mac.display());
    return line;
}

void check_read_identity(AppState& state, const MacAddress& chip_mac,
                         const std::optional<Result<SystemIdentity>>& system) {
    if (!system || !state.loaded) return;
    auto disagreement = identity_disagreement(state.loaded->identity, chip_mac, *system);
    if (!disagreement) return;
    add_log(state, *disagreement);
    state.loaded->identity_disagreement = std::move(*disagreement);
    cancel_review(state);
}

}  // namespace kelmora
