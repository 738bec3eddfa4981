#pragma once
#include "image/result.hpp"
#include "platform/adapter_entry.hpp"

#include <vector>

namespace kelmora {

// The plugged-in RTL8159 adapters that the Realtek driver serves, in the system's order, or
// "GetAdaptersAddresses failed: {code}". Registry values that cannot be read leave fields
// empty; only a failure of the adapter list itself is an error.
Result<std::vector<AdapterEntry>> list_adapters();

}  // namespace kelmora
