#pragma once
#include "image/result.hpp"
#include "platform/linux/usb_transport.hpp"
#include "platform/platform.hpp"

#include <filesystem>

namespace kelmora {

// Opens an RTL8159's device node and hands it to libusb without a bus scan and without
// claiming an interface, so the network driver keeps the adapter. Each transfer waits at most
// 500 ms. The node and libusb's state are released when the last copy of the returned
// function is dropped.
Result<ControlTransfer> open_usb_node(const std::filesystem::path& node);

// Detaches the kernel drivers bound to the device's interfaces (the network driver among
// them) through the node, which needs no more than write access to it; the returned call binds
// them again. A detach that fails half way binds back what it had detached.
Result<Reattach> detach_kernel_drivers(const std::filesystem::path& node);

}  // namespace kelmora
