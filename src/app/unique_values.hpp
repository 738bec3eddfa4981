#pragma once
#include "app/app_state.hpp"
#include "backup/backed_up_adapters.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// The adapter's USB serial as the system names it: the instance suffix, unless the system made
// one up because the device reports none (such identifiers contain "&").
std::optional<std::string> real_usb_serial(const AdapterEntry& entry);

// Every MAC a new unique one must not be: every value the loaded adapter has stored (its image
// and its backup), the running MAC of every listed adapter, and every backed-up MAC.
std::vector<std::string> taken_macs(const AppState& state, const BackedUpValues& backed_up);
// The same over serials: the loaded adapter's stored serials, the listed adapters' real USB
// serials and every backed-up serial.
std::vector<std::string> taken_serials(const AppState& state, const BackedUpValues& backed_up);

// "New unique MAC": a MAC none of the above, with the maker part kept in Safe and a locally
// administered one in Advanced, goes into the boxes as if typed. A failure is the error line.
// Backup files that could not be read are named beside the buttons and in the log.
void new_unique_mac(AppState& state);
// "New unique serial": the same for the custom serial box, which it selects.
void new_unique_serial(AppState& state);
// "Make the serial follow the MAC": the serial choice that changes with every new MAC.
void make_serial_follow_mac(AppState& state);

}  // namespace kelmora
