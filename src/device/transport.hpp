#pragma once
#include "image/result.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace kelmora {

// The single I/O call to an adapter's control device: the request buffer goes in and the
// reply is written over it. Returns the byte count the device returned, or the whole text of
// the failed call, naming the call. The Windows driver, the simulated adapter, USB on Linux and
// test doubles all sit behind this one seam, so every check of the request layer runs the same
// against each of them. Whatever the transport holds (a device handle) is released when the
// last copy of it is dropped.
using Transport = std::function<Result<uint32_t>(std::span<uint8_t> buffer)>;

// A failed call to the driver's control device, as the transports that are (or stand in for)
// the driver report it: "DeviceIoControl failed: {system error text}". Another road to the
// adapter names its own call.
constexpr std::string_view kDriverCallFailed = "DeviceIoControl failed: ";
inline Result<uint32_t> driver_call(Result<uint32_t> returned) {
    if (!returned) return fail(std::string(kDriverCallFailed) + returned.error());
    return returned;
}

}  // namespace kelmora
