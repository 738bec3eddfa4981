#pragma once
#include "app/app_state.hpp"
#include "device/proto.hpp"
#include "image/identity.hpp"
#include "platform/system_identity.hpp"

#include <optional>
#include <string>

namespace kelmora {

// Where the register path to an adapter is new, a read must agree with what the adapter and
// the system say by other means before anything may be written: the storage's effective MAC,
// the MAC in register D000 (read with the snapshot, over the same path), the permanent MAC the
// network driver reports for the bound interface, and the USB serial the storage predicts
// against the device's serial string. A transfer format that is wrong in any way shows up here
// as a disagreement, never as a programmed bit. Returns the line that names the differing
// values, or none when everything agrees.
std::optional<std::string> identity_disagreement(const Identity& stored, const MacAddress& chip_mac,
                                                 const Result<SystemIdentity>& system);

// After a read on a platform that reports the system's identity: a disagreement is logged and
// keeps writing disabled for this read (the read itself is still shown and backed up).
void check_read_identity(AppState& state, const MacAddress& chip_mac,
                         const std::optional<Result<SystemIdentity>>& system);

}  // namespace kelmora
