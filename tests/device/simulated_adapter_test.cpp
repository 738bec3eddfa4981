#include "device/device_fixtures.hpp"
#include "device/efuse_read.hpp"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

using namespace fixtures;

// Sends one raw outer buffer straight to the model, past every check of the request layer.
Result<uint32_t> raw_write(SimulatedAdapter& model, uint16_t address, uint8_t byte_enable, std::array<uint8_t, 4> lanes) {
    Bytes packet(kPacketSize, 0);
    packet[0] = static_cast<uint8_t>(address), packet[1] = static_cast<uint8_t>(address >> 8);
    packet[2] = 4, packet[4] = byte_enable, packet[5] = kPlaSpace;
    std::copy(lanes.begin(), lanes.end(), packet.begin() + 6);
    Bytes buffer = outer_buffer(kOidRegisterWrite, packet);
    return handle_request(model, buffer);
}

Result<uint32_t> raw_program(SimulatedAdapter& model, uint16_t index, uint32_t data) {
    auto latched = raw_write(model, kRegDd00, 0x0F, le32_bytes(data));
    if (!latched) return latched;
    auto word = static_cast<uint16_t>(kCommandProgram | index);
    return raw_write(model, kRegDd04, 0x03, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 0, 0});
}

TEST(SimulatedAdapter, ProgrammingKeepsOldAndData) {
    struct Case { uint16_t index; uint32_t data; uint32_t want; };
    const Case cases[] = {
        {9, 0xFF0F05C0, 0xFF0F05C0},  // over FFFFFFFF
        {8, 0x20FFFFFF, 0x20010101},  // over FF010101: AND, never OR
    };
    for (const auto& c : cases) {
        auto model = model_of();
        ASSERT_TRUE(raw_program(*model, c.index, c.data));
        EXPECT_EQ(dword_at(model->image, c.index), c.want) << c.index;
        EXPECT_EQ(model->programmed, std::vector<uint16_t>{c.index});
    }
}

TEST(SimulatedAdapter, AckLostChangesTheImageThenFails) {
    auto model = model_of();
    model->ack_lost = true;
    EXPECT_EQ(raw_program(*model, 9, 0xFF0F05C0), fail(std::string(kAckLost)));
    EXPECT_EQ(dword_at(model->image, 9), 0xFF0F05C0u);
}

TEST(SimulatedAdapter, NormalFaultOnlyAfterProgramming) {
    auto model = model_of();
    model->normal_fault = 9;
    ControlDevice device = device_on(model, DeviceMode::PlanBound, mac_plan().dwords);
    ASSERT_TRUE(arm(device, fabricated_mac()));
    EXPECT_EQ(command_read(device, 9, kCommandNormalRead), 0xFFFFFFFFu);
    ASSERT_TRUE(raw_program(*model, 9, 0xFF0F05C0));
    EXPECT_EQ(command_read(device, 9, kCommandNormalRead), 0xFF0F05C1u);
    EXPECT_EQ(command_read(device, 8, kCommandNormalRead), 0xFF010101u);
}

TEST(SimulatedAdapter, InternalFaultsForRequestsTheGuardNeverSends) {
    struct Case { const char* name; std::function<Bytes()> buffer; const char* want; };
    auto read_at = [](uint16_t address) {
        Bytes packet(kPacketSize, kReadSentinel);
        packet[0] = static_cast<uint8_t>(address), packet[1] = static_cast<uint8_t>(address >> 8), packet[2] = 4;
        packet[4] = 0xFF, packet[5] = 1;
        return outer_buffer(kOidRegisterRead, packet);
    };
    const Case cases[] = {
        {"nonzero tag", [&] { Bytes b = read_at(kRegDd00); b[4] = 1; return b; }, "unexpected request tag"},
        {"space 0", [&] { Bytes b = read_at(kRegDd00); b[13] = 0; return b; }, "unexpected space 0"},
        {"unknown read", [&] { return read_at(0xE000); }, "unexpected read E000"},
        {"DD00 with DD04 lanes",
         [] {
             Bytes packet(kPacketSize, 0);
             packet[1] = 0xDD, packet[2] = 4, packet[4] = 0x03, packet[5] = 1;
             return outer_buffer(kOidRegisterWrite, packet);
         },
         "unexpected write fields"},
    };
    for (const auto& c : cases) {
        auto model = model_of();
        Bytes buffer = c.buffer();
        EXPECT_EQ(handle_request(*model, buffer), fail(std::string(c.want))) << c.name;
        EXPECT_EQ(model->request_log.size(), 1u) << c.name;
    }
}

// Each fault switch and the failure it must provoke on a dump or on the MAC plan's write.
struct FaultCase {
    const char* name;
    std::function<void(SimulatedAdapter&)> fault;
    bool program;  // run the MAC plan instead of a dump
    std::string want;
    DeviceErrorKind kind;
};

TEST(SimulatedAdapter, EveryFaultSwitchProvokesItsFailure) {
    const std::string stop = "STOP, NEVER RETRY THIS PLAN. Verified indices []; current index 9; ";
    const FaultCase cases[] = {
        {"reply shortfall", [](SimulatedAdapter& m) { m.reply_shortfall = 8; }, false,
         "Unexpected returned byte count: 4102; expected 4110", DeviceErrorKind::Plain},
        {"header", [](SimulatedAdapter& m) { m.header_fault = true; }, false, "Driver altered register-read header",
         DeviceErrorKind::Plain},
        {"sentinel", [](SimulatedAdapter& m) { m.sentinel_fault = true; }, false,
         "Unchanged sentinel response: register-read gate may be closed", DeviceErrorKind::Plain},
        {"DD04 xor", [](SimulatedAdapter& m) { m.dd04_xor = 1; }, false,
         "DD04 mode/index readback differs from the normal-read command", DeviceErrorKind::Plain},
        {"dropped writes", [](SimulatedAdapter& m) { m.drop_writes = true; }, false,
         "E85B preparation readback failed; write may have been skipped", DeviceErrorKind::Plain},
        {"E85B flip on restore", [](SimulatedAdapter& m) { m.e85b_flip = true; }, false,
         "E85B RESTORATION NOT VERIFIED: original 0x02: Restored E85B did not read back as the original byte",
         DeviceErrorKind::NeverRetry},
        {"E85B flip on prepare", [](SimulatedAdapter& m) { m.e85b_flip = true, m.e85b_flip_value = 0xC6; }, false,
         "E85B preparation readback failed; write may have been skipped", DeviceErrorKind::Plain},
        {"margin", [](SimulatedAdapter& m) { m.margin_fault = 9; }, true,
         stop + "Margin verification mismatch at 009; OTP may already be changed", DeviceErrorKind::NeverRetry},
        {"normal", [](SimulatedAdapter& m) { m.normal_fault = 9; }, true,
         stop + "Normal verification mismatch at 009; OTP may already be changed", DeviceErrorKind::NeverRetry},
        {"ack lost", [](SimulatedAdapter& m) { m.ack_lost = true; }, true,
         stop + "DeviceIoControl failed: acknowledgement lost after irreversible programming",
         DeviceErrorKind::NeverRetry},
    };
    for (const auto& c : cases) {
        auto model = quiet_model_of();
        c.fault(*model);
        DeviceError error;
        if (c.program) {
            const ChangePlan plan = mac_plan();
            ControlDevice device = device_on(model, DeviceMode::PlanBound, plan.dwords);
            auto report = program_plan(device, plan);
            ASSERT_FALSE(report) << c.name;
            error = report.error();
        } else {
            ControlDevice device = device_on(model, DeviceMode::Dump);
            auto dump = read_dump(device, fabricated_mac(), {});
            ASSERT_FALSE(dump) << c.name;
            error = dump.error();
        }
        EXPECT_EQ(error, (DeviceError{c.want, c.kind})) << c.name;
    }
}

TEST(SimulatedAdapter, SecondReadFaultMakesThePassesDiffer) {
    auto model = quiet_model_of();
    model->second_read_fault = true;
    ControlDevice device = device_on(model, DeviceMode::Dump);
    auto dump = read_dump(device, fabricated_mac(), {});
    ASSERT_TRUE(dump) << dump.error().message;
    EXPECT_FALSE(dump->passes_equal);
    EXPECT_EQ(dump->differing_bytes, 1u);
    EXPECT_EQ(dump->first_image, model->image);
    EXPECT_EQ(dump->second_image[20], model->image[20] ^ 1);
}

TEST(SimulatedAdapter, MarginFaultStopsAfterTheFirstProgram) {
    auto model = model_of();
    model->margin_fault = 9;
    const ChangePlan plan = mac_plan();
    ControlDevice device = device_on(model, DeviceMode::PlanBound, plan.dwords);
    EXPECT_FALSE(program_plan(device, plan));
    EXPECT_EQ(model->programmed, std::vector<uint16_t>{9});
    EXPECT_EQ(dword_at(model->image, 9), 0xFF0F05C0u);  // applied, then the margin read disagreed
}

TEST(SimulatedAdapter, ReplyHookAnswersInPlaceOfTheModel) {
    auto model = model_of();
    model->reply_hook = [](SimulatedAdapter& m, uint32_t oid, std::span<const uint8_t>) -> std::optional<Result<Bytes>> {
        if (oid != kOidUnlock) return std::nullopt;
        m.e85b = 0x11;
        return Bytes(2, 0);
    };
    ControlDevice device = device_on(model, DeviceMode::StateOnly);
    EXPECT_EQ(take_snapshot(device).error().message, "Unexpected returned byte count: 10; expected 12");
    EXPECT_EQ(model->e85b, 0x11);
}

}  // namespace
}  // namespace kelmora
