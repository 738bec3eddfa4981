#include "platform/linux/usb_transport.hpp"

#include "device/proto.hpp"
#include "image/hex.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr size_t kUnlockBufferSize = kOuterHeaderSize + kUnlockPayloadSize;
constexpr size_t kPacketBufferSize = kOuterHeaderSize + kPacketSize;
constexpr uint16_t kWriteLength = 4;

// The three register writes that exist, by the byte lanes each one enables.
struct WriteForm {
    // A write must match both the address and the lanes of one entry; lanes allowed for one
    // register are not allowed for another.
    uint16_t address;
    uint8_t lanes;
};
constexpr WriteForm kWriteForms[] = {{kRegDd00, 0x0F}, {kRegDd04, 0x03}, {kRegE858, 0x08}};

// wIndex of a write: the PLA space with the lane mask in both of its low nibbles.
uint16_t write_index(uint8_t lanes) { return static_cast<uint16_t>(kPlaIndex | lanes | lanes << 4); }

Result<std::optional<MappedTransfer>> read_transfer(std::span<const uint8_t> packet) {
    uint16_t address = le16(packet, 0);
    uint16_t count = le16(packet, 2);
    // The register reads that exist are of 4 or 8 bytes; the chip would answer up to 64.
    bool mapped = packet[4] == kReadByteEnable && packet[5] == kPlaSpace && (count == 4 || count == 8) &&
                  address % 4 == 0;
    if (!mapped) return fail(fmt::format("No USB transfer reads {} bytes at register {:04X}", count, address));
    return MappedTransfer{{kVendorIn, kRegisterRequest, address, kPlaIndex, count}, kPacketDataOffset,
                          kPacketBufferSize};
}

bool is_write_form(uint16_t address, uint8_t lanes) {
    return std::ranges::any_of(kWriteForms, [&](const WriteForm& form) {
        return form.address == address && form.lanes == lanes;
    });
}

Result<std::optional<MappedTransfer>> write_transfer(std::span<const uint8_t> packet) {
    uint16_t address = le16(packet, 0);
    uint8_t lanes = packet[4];
    bool disabled_lanes_zero = true;
    // The wire carries all four bytes whatever the mask says, so a nonzero byte in a disabled lane
    // is refused rather than sent. With lanes 0x03, bytes 2 and 3 must be zero.
    for (unsigned lane = 0; lane < kWriteLength; ++lane)
        if (!(lanes & (1u << lane)) && packet[kPacketHeaderSize + lane] != 0) disabled_lanes_zero = false;
    bool mapped = le16(packet, 2) == kWriteLength && packet[5] == kPlaSpace && is_write_form(address, lanes) &&
                  disabled_lanes_zero;
    if (!mapped) return fail(fmt::format("No USB transfer writes lanes {:02X} of register {:04X}", lanes, address));
    return MappedTransfer{{kVendorOut, kRegisterRequest, address, write_index(lanes), kWriteLength}, kPacketDataOffset,
                          kWriteReplyCount};
}

}  // namespace

Result<std::optional<MappedTransfer>> transfer_for(std::span<const uint8_t> buffer) {
    // The size test comes first so that the header fields are read only from a complete header.
    if (buffer.size() < kOuterHeaderSize || le32(buffer, 4) != 0) return fail("No USB transfer for this request");
    uint32_t oid = le32(buffer, 0);
    auto packet = buffer.subspan(kOuterHeaderSize);
    // An empty optional is a success that needs no transfer, unlike a failure. The exact size is
    // required here and below; a known request of another size falls through to the refusal.
    if (oid == kOidUnlock && buffer.size() == kUnlockBufferSize) return std::nullopt;
    if (oid == kOidRegisterRead && buffer.size() == kPacketBufferSize) return read_transfer(packet);
    if (oid == kOidRegisterWrite && buffer.size() == kPacketBufferSize) return write_transfer(packet);
    return fail(fmt::format("No USB transfer for request {:08X}", oid));
}

Transport usb_transport(ControlTransfer transfer) {
    return [transfer = std::move(transfer)](std::span<uint8_t> buffer) -> Result<uint32_t> {
        auto mapped = transfer_for(buffer);
        if (!mapped) return fail(mapped.error());
        // The unlock opens the driver's register gate; over USB there is no gate to open.
        if (!*mapped) return static_cast<uint32_t>(kUnlockBufferSize);
        const MappedTransfer& wire = **mapped;
        // The span aliases the caller's buffer, so a read is filled in place without a copy.
        auto moved = transfer(wire.setup, buffer.subspan(wire.data_offset, wire.setup.length));
        if (!moved) return fail(moved.error());
        // A short read may already have changed part of the buffer, so its contents count only
        // when the call succeeds.
        if (*moved != wire.setup.length)
            return fail(fmt::format("The USB control transfer moved {} of {} bytes", *moved, wire.setup.length));
        return wire.reply_count;
    };
}

}  // namespace kelmora
