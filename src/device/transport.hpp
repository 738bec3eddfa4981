#pragma once
#include "image/result.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace kelmora {

// The single I/O call to an adapter's control device: the request buffer goes in and the
// reply is written over it. Returns the byte count the device returned, or the system's
// error text (message and HRESULT) when the call itself failed. The Windows driver, the
// simulated adapter and test doubles all sit behind this one seam, so every check of the
// request layer runs the same against each of them. Whatever the transport holds (a device
// handle) is released when the last copy of it is dropped.
using Transport = std::function<Result<uint32_t>(std::span<uint8_t> buffer)>;

}  // namespace kelmora
