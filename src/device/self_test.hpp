#pragma once
#include "device/proto.hpp"
#include "image/result.hpp"

#include <string>
#include <vector>

namespace kelmora {

// The offline checks of packets, allowlists, parsing, planning and programming against a
// simulated adapter: one line per passed group, or the first failure. Touches no device and no file.
Result<std::vector<std::string>> run_self_test(const UnlockPayload& unlock);

}  // namespace kelmora
