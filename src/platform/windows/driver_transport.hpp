#pragma once
#include "device/proto.hpp"
#include "device/transport.hpp"

#include <windows.h>

#include <expected>
#include <string>

namespace kelmora {

// Opens the Realtek driver's control device of one adapter, read and write, unshared and
// synchronous. Refuses anything but an exact {GUID} before opening, so that no other device
// path can be reached through it.
std::expected<Transport, DeviceError> open_adapter_device(const std::string& guid);

// The I/O control call on an open handle, which the transport now owns: it is closed when the
// last copy of the transport is dropped.
Transport driver_transport(HANDLE handle);

}  // namespace kelmora
