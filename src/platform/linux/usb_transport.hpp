#pragma once
#include "device/transport.hpp"
#include "image/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace kelmora {

// The RTL8159's register interface over USB: vendor control transfers on endpoint 0 with the
// device as recipient, so no interface is claimed and the network driver stays bound.
constexpr uint8_t kVendorIn = 0xC0;          // bmRequestType: vendor, device, device to host
constexpr uint8_t kVendorOut = 0x40;         // bmRequestType: vendor, device, host to device
constexpr uint8_t kRegisterRequest = 0x05;   // bRequest of register reads and writes
constexpr uint16_t kPlaIndex = 0x0100;       // wIndex of the PLA register space
constexpr uint16_t kMaxReadLength = 64;      // the chip's limit for one register read
constexpr unsigned kTransferTimeoutMs = 500;

// The setup stage of one control transfer.
struct ControlSetup {
    uint8_t request_type = 0;  // bmRequestType
    uint8_t request = 0;       // bRequest
    uint16_t value = 0;        // wValue
    uint16_t index = 0;        // wIndex
    uint16_t length = 0;       // wLength
    bool operator==(const ControlSetup&) const = default;
};

// One control transfer: the data stage is filled by the device (IN) or sent to it (OUT).
// Returns the number of data bytes the device transferred, or why the transfer failed. libusb
// sits behind it on a real machine and a simulated chip in tests.
using ControlTransfer = std::function<Result<uint32_t>(const ControlSetup& setup, std::span<uint8_t> data)>;

// What one request buffer of the driver's interface becomes on the wire.
struct MappedTransfer {
    ControlSetup setup;
    size_t data_offset = 0;     // where the data stage sits in the request buffer
    uint32_t reply_count = 0;   // the byte count the driver would return
};

// The transfer for a register read or one of the three canonical register writes; none for an
// unlock, which the USB path answers itself; a refusal for anything else, so that no other
// request can reach the adapter even if a check before it failed to stop it.
Result<std::optional<MappedTransfer>> transfer_for(std::span<const uint8_t> buffer);

// A transport that honours the driver's contract over control transfers: the reply is written
// over the request buffer and the driver's byte counts are returned. A failed or short
// transfer is a failed call.
Transport usb_transport(ControlTransfer transfer);

}  // namespace kelmora
