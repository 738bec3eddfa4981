#include "app/replug.hpp"

#include "app/frame.hpp"
#include "image/hex.hpp"
#include "image/identity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

namespace kelmora {

namespace {

// The USB serial an identity makes the adapter report; none when no plain serial is predicted.
std::optional<std::string> reported_serial(const Identity& id) {
    const auto& serial = id.effective_serial_prediction;
    if (id.serial_index == kSerialNone || !serial || serial->starts_with("[")) return std::nullopt;
    return serial;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (auto piece : std::views::split(text, separator)) pieces.emplace_back(piece.begin(), piece.end());
    return pieces;
}

const AdapterEntry* listed_with_guid(const AppState& state, const std::string& guid) {
    auto found = std::ranges::find(state.adapters, guid, &AdapterEntry::guid);
    return found == state.adapters.end() ? nullptr : &*found;
}

bool was_listed_at_write(const LoadedAdapter& loaded, const AdapterEntry& entry) {
    return std::ranges::find(loaded.other_guids, entry.guid) != loaded.other_guids.end();
}

// Where adapters are named by their USB port, a new device number at the port is a new plug-in
// even when no poll saw the adapter gone.
bool usb_named(const LoadedAdapter& loaded) { return loaded.entry.device_number != 0; }

bool plugged_in_again(const LoadedAdapter& loaded, const AdapterEntry& entry) {
    return usb_named(loaded) && entry.device_number != loaded.entry.device_number;
}

// Whether this adapter came back where the written one would: under its new serial, or on
// the written one's port when it reports no serial. Named by USB port, an adapter whose serial
// tells nothing new may come back in any port: it is then any adapter not there at the write.
bool comes_back_as_written(const LoadedAdapter& loaded, const ReplugWait& wait, bool has_serial, bool serial_kept,
                           const AdapterEntry& entry) {
    if (was_listed_at_write(loaded, entry)) return false;
    if (usb_named(loaded) && (!has_serial || serial_kept)) return true;
    if (has_serial) return same_text_ignoring_case(entry.instance_suffix, *wait.expected_serial);
    auto port = port_number(entry.pnp_instance_id);
    auto written_port = port_number(loaded.entry.pnp_instance_id);
    return port && (!written_port || *port == *written_port);
}

}  // namespace

std::optional<std::string> port_number(std::string_view pnp_instance_id) {
    std::string_view suffix = pnp_instance_id.substr(pnp_instance_id.rfind('\\') + 1);
    auto pieces = split(suffix, '&');
    if (pieces.size() != 4 || pieces[3].empty()) return std::nullopt;
    if (!std::ranges::all_of(pieces[3], [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(pieces[3]);
}

std::optional<AdapterEntry> replug_candidate(const AppState& state) {
    const LoadedAdapter& loaded = *state.loaded;
    const ReplugWait& wait = *state.replug;
    bool has_serial = loaded.identity.serial_index != kSerialNone;
    bool serial_kept = !wait.expected_serial || same_text_ignoring_case(*wait.expected_serial, loaded.entry.instance_suffix);

    if (const AdapterEntry* same = listed_with_guid(state, loaded.entry.guid)) {
        if (wait.unplugged_seen || plugged_in_again(loaded, *same)) return *same;
        // Replugged faster than a poll: the same device instance, recognised by its new MAC.
        bool same_instance = has_serial ? serial_kept : port_number(loaded.entry.pnp_instance_id).has_value();
        if (same_instance && same_text_ignoring_case(same->mac, wait.expected_mac)) return *same;
        return std::nullopt;
    }
    if (has_serial && serial_kept && !usb_named(loaded)) return std::nullopt;
    std::vector<AdapterEntry> candidates;
    for (const auto& entry : state.adapters)
        if (comes_back_as_written(loaded, wait, has_serial, serial_kept, entry)) candidates.push_back(entry);
    if (candidates.size() != 1) return std::nullopt;
    return candidates.front();
}

void replug_check(AppState& state) {
    if (!state.replug || !state.loaded) return;
    auto candidate = replug_candidate(state);
    if (!listed_with_guid(state, state.replug->changed_guid)) state.replug->unplugged_seen = true;
    if (candidate) start_job(state, *candidate, JobKind::confirm);
}

void start_replug_wait(AppState& state) {
    LoadedAdapter& loaded = *state.loaded;
    loaded.other_guids.clear();
    for (const auto& entry : state.adapters)
        if (entry.guid != loaded.entry.guid) loaded.other_guids.push_back(entry.guid);
    state.replug = ReplugWait{loaded.entry.guid, hex_compact(loaded.mac->bytes), reported_serial(loaded.identity), false};
}

bool is_written_adapter(const AppState& state, const EfuseDump& image) {
    if (!state.loaded || !state.loaded->mac || image != state.loaded->image) return false;
    auto stream = parse_stream(image);
    if (!stream) return false;
    auto mac = MacAddress::parse_text(identity_of(stream->records).mac);
    return mac && *mac == *state.loaded->mac;
}

void compare_with_expectation(AppState& state) {
    const ReplugWait wait = *state.replug;
    state.replug.reset();
    const LoadedAdapter& loaded = *state.loaded;
    std::string mac = loaded.mac ? loaded.mac->display() : mac_colon_form(loaded.identity.mac);
    std::optional<std::string> serial = reported_serial(loaded.identity);
    bool mac_ok = loaded.mac && same_text_ignoring_case(hex_compact(loaded.mac->bytes), wait.expected_mac);
    bool serial_ok = wait.expected_serial ? serial && same_text_ignoring_case(*serial, *wait.expected_serial)
                                          : !serial.has_value();
    // What the adapter reports, even where no plain serial was predicted to compare with.
    std::string serial_text = serial_display(loaded.identity);
    if (mac_ok && serial_ok) {
        state.outcome = Outcome{fmt::format("Applied: MAC {}, serial {}", mac, serial_text), true};
        return;
    }
    state.outcome = Outcome{
        fmt::format("Not as expected: the adapter now reports MAC {} and serial {}; expected MAC {} and serial {}.",
                    mac, serial_text, mac_colon_form(wait.expected_mac), wait.expected_serial.value_or("(not predicted)")),
        false};
}

}  // namespace kelmora
