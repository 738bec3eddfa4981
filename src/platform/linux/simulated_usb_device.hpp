#pragma once
#include "device/transport.hpp"
#include "platform/linux/usb_transport.hpp"

#include <cstdint>

namespace kelmora {

// What a control transfer asks of the chip's register interface.
struct RegisterAccess {
    bool write = false;
    uint16_t address = 0;
    uint16_t count = 0;   // bytes read, or 4 for a write
    uint8_t lanes = 0;    // the byte lanes a write enables
    bool operator==(const RegisterAccess&) const = default;
};

// Decodes a setup stage as the chip does, from its own fields alone: a vendor IN register read
// of the PLA space, or a vendor OUT write of one dword with its lane mask in both nibbles of
// wIndex. Anything else is refused with a text that names every field.
Result<RegisterAccess> decode_control_transfer(const ControlSetup& setup);

// An RTL8159 at the USB level: each transfer is decoded, turned into the request the register
// model answers behind the driver's interface (the simulated adapter, or a simulated machine's
// connection to one), and the model's answer is returned as the transfer's data stage.
ControlTransfer simulated_usb_device(Transport register_model);

}  // namespace kelmora
