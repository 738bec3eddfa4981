// The driver's requests as USB control transfers: the mapping both ways, and the driver's
// contract kept (byte counts, reply over the request, failures as failed calls).
#include "platform/linux/usb_transport.hpp"

#include "device/guard.hpp"
#include "device/efuse_read.hpp"
#include "device/proto.hpp"
#include "device/simulated_adapter.hpp"
#include "image/hex.hpp"
#include "image/synthetic_image.hpp"
#include "platform/linux/simulated_usb_device.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

using namespace kelmora;

namespace {

Bytes read_buffer(uint16_t address, uint16_t count) {
    return outer_buffer(kOidRegisterRead, *build_read_packet(kPlaSpace, address, count));
}

Bytes write_buffer(uint16_t address, uint8_t lanes, std::array<uint8_t, 4> data, uint16_t count = 4) {
    Bytes packet(kPacketSize, 0);
    packet[0] = static_cast<uint8_t>(address);
    packet[1] = static_cast<uint8_t>(address >> 8);
    packet[2] = static_cast<uint8_t>(count);
    packet[4] = lanes;
    packet[5] = kPlaSpace;
    std::copy(data.begin(), data.end(), packet.begin() + kPacketHeaderSize);
    return outer_buffer(kOidRegisterWrite, packet);
}

struct MappingCase {
    const char* name;
    Bytes buffer;
    ControlSetup setup;
    Bytes data;  // the data stage of a write as it leaves; empty for reads
};

const MappingCase kMappings[] = {
    {"chip version", read_buffer(kRegTcr, 4), {0xC0, 0x05, 0xE610, 0x0100, 4}, {}},
    {"running MAC", read_buffer(kRegPlaMac, 8), {0xC0, 0x05, 0xD000, 0x0100, 8}, {}},
    {"E858", read_buffer(kRegE858, 4), {0xC0, 0x05, 0xE858, 0x0100, 4}, {}},
    {"DD00", read_buffer(kRegDd00, 4), {0xC0, 0x05, 0xDD00, 0x0100, 4}, {}},
    {"DD04", read_buffer(kRegDd04, 4), {0xC0, 0x05, 0xDD04, 0x0100, 4}, {}},
    {"DD00 data", write_buffer(kRegDd00, 0x0F, {0xC0, 0x05, 0x0F, 0xFF}), {0x40, 0x05, 0xDD00, 0x01FF, 4},
     {0xC0, 0x05, 0x0F, 0xFF}},
    {"DD04 program 9", write_buffer(kRegDd04, 0x03, {0x09, 0x40, 0, 0}), {0x40, 0x05, 0xDD04, 0x0133, 4},
     {0x09, 0x40, 0, 0}},
    {"E85B prepare", write_buffer(kRegE858, 0x08, {0, 0, 0, 0xC6}), {0x40, 0x05, 0xE858, 0x0188, 4},
     {0, 0, 0, 0xC6}},
};

TEST(UsbTransport, EachRequestBecomesOneTransferThatTheChipDecodesBack) {
    for (const auto& c : kMappings) {
        auto mapped = transfer_for(c.buffer);
        ASSERT_TRUE(mapped && *mapped) << c.name;
        EXPECT_EQ((*mapped)->setup, c.setup) << c.name;
        EXPECT_EQ((*mapped)->data_offset, kOuterHeaderSize + kPacketHeaderSize) << c.name;
        if (!c.data.empty()) {
            auto data = std::span(c.buffer).subspan((*mapped)->data_offset, c.setup.length);
            EXPECT_EQ(Bytes(data.begin(), data.end()), c.data) << c.name;
        }
        auto decoded = decode_control_transfer(c.setup);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->address, le16(c.buffer, kOuterHeaderSize)) << c.name;
        EXPECT_EQ(decoded->write, c.setup.request_type == kVendorOut) << c.name;
        if (decoded->write) {
            EXPECT_EQ(decoded->lanes, c.buffer[kOuterHeaderSize + 4]) << c.name;
        }
    }
}

Bytes with_tag(Bytes buffer) {
    buffer[4] = 1;
    return buffer;
}

struct RefusalCase {
    const char* name;
    Bytes buffer;
    const char* want;
};

const RefusalCase kRefusals[] = {
    {"DD04 with all lanes", write_buffer(kRegDd04, 0x0F, {0x09, 0x40, 0, 0}),
     "No USB transfer writes lanes 0F of register DD04"},
    {"E85B data in a disabled lane", write_buffer(kRegE858, 0x08, {1, 0, 0, 0xC6}),
     "No USB transfer writes lanes 08 of register E858"},
    {"another register", write_buffer(0xE610, 0x0F, {0, 0, 0, 0}), "No USB transfer writes lanes 0F of register E610"},
    {"a write of 8 bytes", write_buffer(kRegDd00, 0x0F, {0, 0, 0, 0}, 8),
     "No USB transfer writes lanes 0F of register DD00"},
    {"a read of 65 bytes", outer_buffer(kOidRegisterRead, [] {
         Bytes packet = *build_read_packet(kPlaSpace, kRegDd00, 4);
         packet[2] = 65;
         return packet;
     }()),
     "No USB transfer reads 65 bytes at register DD00"},
    {"a read of 16 bytes", outer_buffer(kOidRegisterRead, [] {
         Bytes packet = *build_read_packet(kPlaSpace, kRegDd00, 4);
         packet[2] = 16;
         return packet;
     }()),
     "No USB transfer reads 16 bytes at register DD00"},
    {"an unaligned read", outer_buffer(kOidRegisterRead, [] {
         Bytes packet = *build_read_packet(kPlaSpace, kRegE858, 4);
         packet[0] = 0x5B;
         return packet;
     }()),
     "No USB transfer reads 4 bytes at register E85B"},
    {"a tag", with_tag(read_buffer(kRegDd00, 4)), "No USB transfer for this request"},
    {"another OID", outer_buffer(0xFF815202, Bytes(4, 0)), "No USB transfer for request FF815202"},
};

TEST(UsbTransport, NothingElseHasATransfer) {
    for (const auto& c : kRefusals) {
        auto mapped = transfer_for(c.buffer);
        ASSERT_FALSE(mapped) << c.name;
        EXPECT_EQ(mapped.error(), c.want) << c.name;
    }
}

// A transfer function that records what it is asked and answers as told.
struct FakeWire {
    std::vector<ControlSetup> setups;
    Result<uint32_t> answer = 4u;
    uint8_t fill = 0x42;
};

ControlTransfer fake(std::shared_ptr<FakeWire> wire) {
    return [wire](const ControlSetup& setup, std::span<uint8_t> data) -> Result<uint32_t> {
        wire->setups.push_back(setup);
        if (setup.request_type == kVendorIn) std::ranges::fill(data, wire->fill);
        return wire->answer;
    };
}

TEST(UsbTransport, UnlockIsAnsweredWithoutATransfer) {
    auto wire = std::make_shared<FakeWire>();
    Transport transport = usb_transport(fake(wire));
    Bytes buffer = outer_buffer(kOidUnlock, kDefaultUnlockPayload);
    const Bytes sent = buffer;
    EXPECT_EQ(transport(buffer), 12u);
    EXPECT_EQ(buffer, sent);
    EXPECT_TRUE(wire->setups.empty());
}

TEST(UsbTransport, ARegisterReadFillsTheValueOverTheSentinel) {
    auto wire = std::make_shared<FakeWire>();
    Transport transport = usb_transport(fake(wire));
    Bytes buffer = read_buffer(kRegDd00, 4);
    const Bytes sent = buffer;
    EXPECT_EQ(transport(buffer), 4110u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 14, buffer.begin())) << "headers unchanged";
    EXPECT_EQ(Bytes(buffer.begin() + 14, buffer.begin() + 18), Bytes(4, 0x42));
    EXPECT_EQ(buffer[18], kReadSentinel) << "nothing past the register bytes";
    EXPECT_EQ(wire->setups.size(), 1u);
}

TEST(UsbTransport, FailedAndShortTransfersAreFailedCalls) {
    struct Case {
        Result<uint32_t> answer;
        const char* want;
    } cases[] = {
        {fail("USB control transfer failed: Pipe error (LIBUSB_ERROR_PIPE)"),
         "USB control transfer failed: Pipe error (LIBUSB_ERROR_PIPE)"},
        {3u, "The USB control transfer moved 3 of 4 bytes"},
    };
    for (const auto& c : cases) {
        auto wire = std::make_shared<FakeWire>();
        wire->answer = c.answer;
        ControlDevice device = make_control_device(usb_transport(fake(wire)), DeviceMode::StateOnly, kDefaultUnlockPayload);
        auto read = read_register(device, kRegDd00, 4);
        ASSERT_FALSE(read) << c.want;
        EXPECT_EQ(read.error(), (DeviceError{c.want, DeviceErrorKind::CallFailed}));
    }
}

// The whole request layer over the USB path against the register model: a snapshot and a
// two-pass dump read what the driver's path reads.
TEST(UsbTransport, ASnapshotAndADumpReadTheModelThroughTheChipsDecoder) {
    auto model = std::make_shared<SimulatedAdapter>(simulated_adapter(synthetic_image(), kDefaultUnlockPayload));
    Transport transport = usb_transport(simulated_usb_device(simulated_transport(model)));
    ControlDevice identify = make_control_device(transport, DeviceMode::StateOnly, kDefaultUnlockPayload);
    auto snapshot = take_snapshot(identify);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->tcr_version, 0x2020);
    EXPECT_EQ(hex_compact(snapshot->mac), "88C9B34A710E");
    EXPECT_EQ(snapshot->e85b, 0x02);

    ControlDevice dumping = make_control_device(transport, DeviceMode::Dump, kDefaultUnlockPayload);
    auto dump = read_dump(dumping, MacAddress{snapshot->mac}, {});
    ASSERT_TRUE(dump) << dump.error().message;
    EXPECT_TRUE(dump->passes_equal);
    EXPECT_EQ(dump->first_image, synthetic_image());
}

const ControlSetup kOtherTransfers[] = {
    {0xC0, 0x04, 0xDD00, 0x0100, 4},   // another request
    {0xC1, 0x05, 0xDD00, 0x0100, 4},   // to an interface
    {0xC0, 0x05, 0xDD00, 0x0200, 4},   // another register space
    {0xC0, 0x05, 0xDD02, 0x0100, 4},   // not dword-aligned
    {0xC0, 0x05, 0xDD00, 0x0100, 0},   // nothing to read
    {0x40, 0x05, 0xDD04, 0x0103, 4},   // lane mask only in the low nibble
    {0x40, 0x05, 0xDD04, 0x0100, 4},   // no lane
    {0x40, 0x05, 0xDD00, 0x01FF, 8},   // more than a dword
    {0x41, 0x05, 0xDD00, 0x01FF, 4},   // to an interface
};

TEST(SimulatedUsbDevice, RefusesEveryOtherTransfer) {
    for (const auto& setup : kOtherTransfers) {
        auto decoded = decode_control_transfer(setup);
        EXPECT_FALSE(decoded) << fmt::format("{:02X} {:02X} {:04X} {:04X} {}", setup.request_type, setup.request,
                                             setup.value, setup.index, setup.length);
    }
    EXPECT_EQ(decode_control_transfer(kOtherTransfers[5]).error(),
              "refused control transfer: bmRequestType 40, bRequest 05, wValue DD04, wIndex 0103, wLength 4");
}

}  // namespace
