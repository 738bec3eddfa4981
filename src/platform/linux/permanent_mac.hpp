#pragma once
#include "image/result.hpp"

#include <string>

namespace kelmora {

// The permanent MAC the network driver reports for an interface (the ethtool permanent-address
// request), as 12 upper-case hex digits. The driver read it from the adapter when it bound,
// by its own path, so it witnesses the adapter's identity independently of our transfers.
Result<std::string> permanent_mac(const std::string& interface_name);

}  // namespace kelmora
