#include "device/device_fixtures.hpp"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

using namespace fixtures;

Bytes read_packet(uint16_t address = kRegDd04) { return *build_read_packet(kPlaSpace, address, 4); }

Bytes e85b_packet(uint8_t value) {
    Bytes packet(kPacketSize, 0);
    packet[0] = 0x58, packet[1] = 0xE8, packet[2] = 4, packet[4] = 0x08, packet[5] = 1, packet[9] = value;
    return packet;
}

template <class Edit>
Bytes edited(Bytes packet, Edit edit) {
    edit(packet);
    return packet;
}

struct RefusalCase {
    const char* name;
    DeviceMode mode;
    bool armed;
    uint32_t oid;
    Bytes payload;
    const char* want;
};

TEST(SendRequest, RefusesBeforeAnyIo) {
    const RefusalCase cases[] = {
        {"short read packet", DeviceMode::Dump, true, kOidRegisterRead, Bytes(kPacketSize - 1, 0xA5),
         "Unexpected register-read packet size"},
        {"read byte-enable", DeviceMode::Dump, true, kOidRegisterRead,
         edited(read_packet(), [](Bytes& p) { p[4] = 0xFE; }), "Unexpected register-read packet"},
        {"read outside allowlist", DeviceMode::Dump, true, kOidRegisterRead,
         edited(read_packet(), [](Bytes& p) { p[1] = 0xE0; }), "Register read outside the fixed allowlist"},
        {"read count 8 at DD04", DeviceMode::Dump, true, kOidRegisterRead,
         edited(read_packet(), [](Bytes& p) { p[2] = 8; }), "Register read outside the fixed allowlist"},
        {"read data not sentinel", DeviceMode::Dump, true, kOidRegisterRead,
         edited(read_packet(), [](Bytes& p) { p[100] = 0; }), "Unexpected register-read packet"},
        {"state-only write", DeviceMode::StateOnly, false, kOidRegisterWrite, e85b_packet(0x02),
         "Register writes are not armed or have an invalid packet size"},
        {"unarmed dump write", DeviceMode::Dump, false, kOidRegisterWrite, e85b_packet(0x02),
         "Register writes are not armed or have an invalid packet size"},
        {"short plan-bound write", DeviceMode::PlanBound, true, kOidRegisterWrite, Bytes(12, 0),
         "Register writes are not armed or have an invalid packet size"},
        {"write to DD08", DeviceMode::Dump, true, kOidRegisterWrite,
         edited(command_packet(0x8000), [](Bytes& p) { p[0] = 0x08; }),
         "Register-write address/count/byte-enable outside allowlist"},
        {"DD00 write in dump mode", DeviceMode::Dump, true, kOidRegisterWrite,
         edited(command_packet(0), [](Bytes& p) { p[0] = 0x00, p[4] = 0x0F; }),
         "Register-write address/count/byte-enable outside allowlist"},
        {"E858 with DD04 lanes", DeviceMode::Dump, true, kOidRegisterWrite,
         edited(e85b_packet(0x02), [](Bytes& p) { p[4] = 0x03; }),
         "Register-write address/count/byte-enable outside allowlist"},
        {"nonzero padding", DeviceMode::Dump, true, kOidRegisterWrite,
         edited(command_packet(0x8001), [](Bytes& p) { p[4000] = 1; }),
         "Noncanonical write data, lanes, space or padding"},
        {"DD04 data byte 8", DeviceMode::Dump, true, kOidRegisterWrite,
         edited(command_packet(0x8001), [](Bytes& p) { p[8] = 1; }),
         "Noncanonical write data, lanes, space or padding"},
        {"E85B lower lanes", DeviceMode::Dump, true, kOidRegisterWrite,
         edited(e85b_packet(0x02), [](Bytes& p) { p[6] = 1; }), "Noncanonical write data, lanes, space or padding"},
        {"guard refusal passes through", DeviceMode::Dump, true, kOidRegisterWrite, command_packet(0x4001),
         "Write outside the E85B / normal-read DD04 allowlist"},
        {"unlock payload", DeviceMode::Dump, false, kOidUnlock, Bytes{0, 0, 0, 0}, "Unexpected unlock payload"},
        {"unknown OID", DeviceMode::Dump, false, 0xFF815200, Bytes{}, "OID outside the unlock/read/allowlisted-write interface"},
    };
    for (const auto& c : cases) {
        auto model = model_of();
        ControlDevice device = device_on(model, c.mode);
        device.armed = c.armed;
        device.captured_e85b = 0x02;
        auto reply = send_request(device, c.oid, c.payload);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), (DeviceError{c.want, DeviceErrorKind::Plain})) << c.name;
        EXPECT_TRUE(model->request_log.empty()) << c.name;
    }
}

struct ReplyCase {
    const char* name;
    std::function<void(SimulatedAdapter&)> fault;
    const char* want;
};

TEST(SendRequest, ChecksEveryReply) {
    const ReplyCase cases[] = {
        {"4102 bytes returned", [](SimulatedAdapter& m) { m.reply_shortfall = 8; },
         "Unexpected returned byte count: 4102; expected 4110"},
        {"read header altered", [](SimulatedAdapter& m) { m.header_fault = true; }, "Driver altered register-read header"},
        {"sentinel left", [](SimulatedAdapter& m) { m.sentinel_fault = true; },
         "Unchanged sentinel response: register-read gate may be closed"},
        {"register really all A5", [](SimulatedAdapter& m) { m.dd00_latch = 0xA5A5A5A5; },
         "Unchanged sentinel response: register-read gate may be closed"},
        {"count byte altered",
         [](SimulatedAdapter& m) {
             m.reply_hook = [](SimulatedAdapter&, uint32_t, std::span<const uint8_t> payload) {
                 Bytes reply(payload.begin(), payload.end());
                 reply[2] = 8, reply[6] = 0;
                 return std::optional<Result<Bytes>>(reply);
             };
         },
         "Driver altered register-read header"},
        {"transport fails", [](SimulatedAdapter& m) {
             m.reply_hook = [](SimulatedAdapter&, uint32_t, std::span<const uint8_t>) {
                 return std::optional<Result<Bytes>>(fail("The device is not ready. (0x80070015)"));
             };
         },
         "DeviceIoControl failed: The device is not ready. (0x80070015)"},
    };
    for (const auto& c : cases) {
        auto model = model_of();
        c.fault(*model);
        ControlDevice device = device_on(model, DeviceMode::Dump);
        auto reply = send_request(device, kOidRegisterRead, *build_read_packet(kPlaSpace, kRegDd00, 4));
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().message, c.want) << c.name;
        EXPECT_EQ(model->request_log.size(), 1u) << c.name;
    }
}

TEST(SendRequest, TransportFailureIsCallFailedWithTheTransportsOwnText) {
    Transport broken = [](std::span<uint8_t>) -> Result<uint32_t> {
        return driver_call(fail("Access is denied. (0x80070005)"));
    };
    ControlDevice device = make_control_device(broken, DeviceMode::StateOnly, kDefaultUnlockPayload);
    auto reply = send_request(device, kOidUnlock, kDefaultUnlockPayload);
    EXPECT_EQ(reply.error(),
              (DeviceError{"DeviceIoControl failed: Access is denied. (0x80070005)", DeviceErrorKind::CallFailed}));
}

TEST(SendRequest, RefusesAnAlteredOuterHeader) {
    Transport echo_wrong_tag = [](std::span<uint8_t> buffer) -> Result<uint32_t> {
        buffer[4] = 1;
        return 12u;
    };
    ControlDevice device = make_control_device(echo_wrong_tag, DeviceMode::StateOnly, kDefaultUnlockPayload);
    EXPECT_EQ(send_request(device, kOidUnlock, kDefaultUnlockPayload).error().message,
              "Driver altered outer OID/tag header");
}

TEST(SendRequest, IgnoresTheWriteReplyBytes) {
    auto model = model_of();
    model->reply_hook = [](SimulatedAdapter&, uint32_t oid, std::span<const uint8_t>) -> std::optional<Result<Bytes>> {
        if (oid != kOidRegisterWrite) return std::nullopt;
        return Bytes(kWriteReplySize, 0x77);
    };
    ControlDevice device = device_on(model, DeviceMode::Dump);
    ASSERT_TRUE(arm(device, fabricated_mac()));
    EXPECT_TRUE(write_e85b(device, 0xC6, kPurposeE85bPrepare));
    EXPECT_EQ(device.write_counts.at(std::string(kPurposeE85bPrepare)), 1u);
}

TEST(WriteRegister, CountsOnlySuccessfulWritesOfKnownPurposes) {
    auto model = model_of();
    ControlDevice device = device_on(model, DeviceMode::Dump);
    ASSERT_TRUE(arm(device, fabricated_mac()));
    EXPECT_EQ(write_e85b(device, 0xC6, "E85B_other").error().message, "Unknown write purpose");
    EXPECT_EQ(write_e85b(device, 0xC6, kPurposeData).error().message, "Unknown write purpose");
    model->reply_hook = [](SimulatedAdapter&, uint32_t, std::span<const uint8_t>) {
        return std::optional<Result<Bytes>>(fail("gone"));
    };
    EXPECT_FALSE(write_command(device, 0x8005, kPurposeNormalRead));
    model->reply_hook = nullptr;
    EXPECT_TRUE(write_command(device, 0x8005, kPurposeNormalRead));
    const WriteCounts want = {{"DD04_normal_read", 1}, {"E85B_prepare", 0}, {"E85B_restore", 0}};
    EXPECT_EQ(device.write_counts, want);
}

TEST(TakeSnapshot, UnlocksThenReadsTheFiveRegistersInOrder) {
    auto model = model_of();
    model->dd00_latch = 0x12345678;
    ControlDevice device = device_on(model, DeviceMode::StateOnly);
    auto snapshot = take_snapshot(device);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot, (RegisterSnapshot{0x12345678, 0x2020, {0x88, 0xC9, 0xB3, 0x4A, 0x71, 0x0E}, 0, 0x02}));
    std::vector<uint32_t> oids;
    std::vector<uint16_t> addresses;
    for (const auto& request : model->request_log) {
        oids.push_back(static_cast<uint32_t>(request[0] | request[1] << 8 | request[2] << 16) |
                       static_cast<uint32_t>(request[3]) << 24);
        if (request.size() > 12) addresses.push_back(static_cast<uint16_t>(request[8] | request[9] << 8));
    }
    EXPECT_EQ(oids, (std::vector<uint32_t>{kOidUnlock, kOidRegisterRead, kOidRegisterRead, kOidRegisterRead,
                                           kOidRegisterRead, kOidRegisterRead}));
    EXPECT_EQ(addresses, (std::vector<uint16_t>{0xE610, 0xD000, 0xE858, 0xDD00, 0xDD04}));
}

TEST(TakeSnapshot, StopsAtTheFirstFailure) {
    auto model = model_of();
    model->header_fault = true;
    ControlDevice device = device_on(model, DeviceMode::StateOnly);
    EXPECT_EQ(take_snapshot(device).error().message, "Driver altered register-read header");
    EXPECT_EQ(model->request_log.size(), 2u);
}

struct UnlockCase {
    std::optional<std::string> value;
    Result<UnlockPayload> want;
};

TEST(LoadUnlockPayload, TakesExactlyEightHexDigits) {
    const std::string refused = "KELMORA_UNLOCK_PAYLOAD must be exactly 8 hex digits; no adapter was opened";
    const UnlockCase cases[] = {
        {std::nullopt, kDefaultUnlockPayload},
        {"0123ABCD", UnlockPayload{0x01, 0x23, 0xAB, 0xCD}},
        {"0123abcd", UnlockPayload{0x01, 0x23, 0xAB, 0xCD}},
        {"", fail(refused)},
        {"0123ABC", fail(refused)},
        {"0123ABCDE", fail(refused)},
        {"0123ABCG", fail(refused)},
        {" 0123ABC", fail(refused)},
        {"0x0123AB", fail(refused)},
    };
    for (const auto& c : cases) EXPECT_EQ(load_unlock_payload(c.value), c.want) << c.value.value_or("(unset)");
}

TEST(LoadUnlockPayload, TheConfiguredKeyIsTheOnlyOneSent) {
    UnlockPayload configured = *load_unlock_payload("0A0B0C0D");
    auto model = model_of();
    model->unlock_payload = configured;
    ControlDevice device = make_control_device(simulated_transport(model), DeviceMode::StateOnly, configured);
    EXPECT_TRUE(take_snapshot(device));
    ControlDevice stale = device_on(model, DeviceMode::StateOnly);  // still on the default key
    auto refused = take_snapshot(stale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.find("0A0B0C0D"), std::string::npos);
}

TEST(TakeSnapshot, ARefusedUnlockNamesTheSettingAndWhetherTheBuiltInKeyWasTried) {
    const std::string refused =
        "DeviceIoControl failed: unexpected unlock request The driver refused the unlock key: set "
        "KELMORA_UNLOCK_PAYLOAD to the 8 hex digits of the key it expects, then read the adapter again.";
    const struct {
        const char* name;
        UnlockPayload sent;
        std::string want;
    } cases[] = {
        {"built-in key", kDefaultUnlockPayload,
         refused + " The built-in key was tried, as KELMORA_UNLOCK_PAYLOAD sets no other."},
        {"configured key", *load_unlock_payload("0A0B0C0D"), refused},
    };
    for (const auto& c : cases) {
        auto model = model_of();
        model->unlock_payload = *load_unlock_payload("01020304");  // the driver expects another key
        ControlDevice device = make_control_device(simulated_transport(model), DeviceMode::StateOnly, c.sent);
        auto snapshot = take_snapshot(device);
        ASSERT_FALSE(snapshot) << c.name;
        EXPECT_EQ(snapshot.error(), (DeviceError{c.want, DeviceErrorKind::CallFailed})) << c.name;
        EXPECT_EQ(model->request_log.size(), 1u) << c.name << ": nothing follows a refused unlock";
    }
}

}  // namespace
}  // namespace kelmora
