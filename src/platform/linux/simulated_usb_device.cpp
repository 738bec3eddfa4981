/*
 * Stands in for the chip at the control-transfer level. A setup stage is decoded on its own,
 * rebuilt as the driver-style request packet the register model understands, and the model's reply
 * is cut back to the data stage the caller asked for. This is the reverse of the mapping
 * usb_transport makes, so a request passing through both returns to the driver's format. A setup
 * that does not decode never reaches the model.
 */
#include "platform/linux/simulated_usb_device.hpp"

#include "device/proto.hpp"
#include "image/hex.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelmora {

namespace {

constexpr uint16_t kSpaceMask = 0xFF00;
constexpr uint8_t kLaneMask = 0x0F;
constexpr uint16_t kDwordLength = 4;

std::string refused(const ControlSetup& setup) {
    return fmt::format("refused control transfer: bmRequestType {:02X}, bRequest {:02X}, wValue {:04X}, "
                       "wIndex {:04X}, wLength {}",
                       setup.request_type, setup.request, setup.value, setup.index, setup.length);
}

// Address and count are stored low byte first: address 0xE858 becomes 58 E8.
Bytes packet_header(uint16_t address, uint16_t count, uint8_t byte_enable) {
    Bytes packet(kPacketSize, 0);
    packet[0] = static_cast<uint8_t>(address);
    packet[1] = static_cast<uint8_t>(address >> 8);
    packet[2] = static_cast<uint8_t>(count);
    packet[3] = static_cast<uint8_t>(count >> 8);
    packet[4] = byte_enable;
    packet[5] = kPlaSpace;
    return packet;
}

// Bytes the model failed to return shorten the data stage, as a short transfer would.
uint32_t moved_bytes(uint32_t returned, uint32_t full, uint16_t length) {
    // A reply 3 bytes short of full turns a 4-byte transfer into 1 byte moved. A shortfall larger
    // than the length gives 0 rather than wrapping around.
    uint32_t missing = returned >= full ? 0 : full - returned;
    return length - std::min<uint32_t>(length, missing);
}

Result<uint32_t> answer_read(const Transport& model, const RegisterAccess& access, std::span<uint8_t> data) {
    Bytes packet = packet_header(access.address, access.count, kReadByteEnable);
    // Bytes the model does not fill in come back as the sentinel.
    std::fill(packet.begin() + kPacketHeaderSize, packet.end(), kReadSentinel);
    Bytes buffer = outer_buffer(kOidRegisterRead, packet);
    auto returned = model(buffer);
    if (!returned) return fail(returned.error());
    uint32_t moved = moved_bytes(*returned, kReadReplyCount, access.count);
    // The count is bounded by the caller's span as well as by the bytes moved, so a short reply
    // leaves the rest of the span untouched.
    std::copy_n(buffer.begin() + kPacketDataOffset, std::min<size_t>(moved, data.size()), data.begin());
    return moved;
}

Result<uint32_t> answer_write(const Transport& model, const RegisterAccess& access, std::span<const uint8_t> data) {
    // The count is a whole dword whichever lanes are enabled; the lane mask alone selects the
    // bytes to change.
    Bytes packet = packet_header(access.address, kDwordLength, access.lanes);
    std::copy_n(data.begin(), std::min<size_t>(kDwordLength, data.size()), packet.begin() + kPacketHeaderSize);
    Bytes buffer = outer_buffer(kOidRegisterWrite, packet);
    auto returned = model(buffer);
    if (!returned) return fail(returned.error());
    return moved_bytes(*returned, kWriteReplyCount, kDwordLength);
}

}  // namespace

Result<RegisterAccess> decode_control_transfer(const ControlSetup& setup) {
    if (setup.request != kRegisterRequest) return fail(refused(setup));
    if (setup.request_type == kVendorIn) {
        // A read must carry the bare PLA index, so lane bits in wIndex are refused.
        bool read = setup.index == kPlaIndex && setup.length > 0 && setup.length <= kMaxReadLength &&
                    setup.value % 4 == 0;
        if (!read) return fail(refused(setup));
        return RegisterAccess{false, setup.value, setup.length, 0};
    }
    auto lanes = static_cast<uint8_t>(setup.index & kLaneMask);
    // For example, wIndex 0x0133 has space 0x01 and lanes 3 in both nibbles and is accepted;
    // 0x0103 is refused because the nibbles differ.
    bool write = setup.request_type == kVendorOut && (setup.index & kSpaceMask) == kPlaIndex && lanes != 0 &&
                 ((setup.index >> 4) & kLaneMask) == lanes && setup.length == kDwordLength && setup.value % 4 == 0;
    if (!write) return fail(refused(setup));
    return RegisterAccess{true, setup.value, kDwordLength, lanes};
}

ControlTransfer simulated_usb_device(Transport register_model) {
    return [model = std::move(register_model)](const ControlSetup& setup, std::span<uint8_t> data) -> Result<uint32_t> {
        auto access = decode_control_transfer(setup);
        if (!access) return fail(access.error());
        // The setup's length and the actual data stage must agree, since the answers are built
        // from the decoded count.
        if (data.size() != setup.length) return fail(refused(setup));
        return access->write ? answer_write(model, *access, data) : answer_read(model, *access, data);
    };
}

}  // namespace kelmora
