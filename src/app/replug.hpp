#pragma once
#include "app/app_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// The USB port in an instance id Windows made up for a device without a serial, such as
// "6&2F8A1B3C&0&21"; none for anything else.
std::optional<std::string> port_number(std::string_view pnp_instance_id);

// The listed adapter that is the written one back after its replug, if it is there yet.
std::optional<AdapterEntry> replug_candidate(const AppState& state);

// After a write: wait for this adapter to be unplugged and come back with the new identity.
void start_replug_wait(AppState& state);

// The confirming read must be the written adapter with exactly the image that was written.
bool is_written_adapter(const AppState& state, const EfuseDump& image);

// The outcome line: the confirmed adapter against the identity the write expected.
void compare_with_expectation(AppState& state);

// Each poll during the replug wait: note the unplug, and confirm the adapter once it is back.
void replug_check(AppState& state);

}  // namespace kelmora
