#include "device/device_fixtures.hpp"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

using namespace fixtures;

Transport unreachable() {
    return [](std::span<uint8_t>) -> Result<uint32_t> { return fail("the guard let a request through"); };
}

ControlDevice armed_device(DeviceMode mode, uint8_t captured, std::span<const DwordWrite> plan = {}) {
    ControlDevice device = make_control_device(unreachable(), mode, kDefaultUnlockPayload, plan);
    device.armed = true;
    device.captured_e85b = captured;
    return device;
}

DeviceResult<Bytes> command(const ControlDevice& device, uint16_t word) {
    const uint8_t data[] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    return guard_write(device, kRegDd04, data);
}

DeviceResult<Bytes> data_write(const ControlDevice& device, uint32_t value) {
    return guard_write(device, kRegDd00, le32_bytes(value));
}

DeviceResult<Bytes> e85b_write(const ControlDevice& device, uint8_t value) {
    const uint8_t data[] = {value};
    return guard_write(device, kRegE85B, data);
}

std::string outcome(const DeviceResult<Bytes>& packet) { return packet ? "allowed" : packet.error().message; }

TEST(ReadAllowlist, BuildsOnlyTheFiveRegisterReads) {
    struct Case { uint8_t space; uint16_t address; uint16_t count; bool allowed; };
    const Case cases[] = {
        {1, 0xE610, 4, true}, {1, 0xD000, 8, true}, {1, 0xE858, 4, true}, {1, 0xDD00, 4, true},
        {1, 0xDD04, 4, true}, {1, 0xD000, 4, false}, {1, 0xDD00, 8, false}, {0, 0xDD04, 4, false},
        {2, 0xE610, 4, false}, {1, 0xE85B, 4, false}, {1, 0xDD08, 4, false},
    };
    for (const auto& c : cases) {
        auto packet = build_read_packet(c.space, c.address, c.count);
        EXPECT_EQ(packet ? "allowed" : packet.error(), c.allowed ? "allowed" : "Register read outside the fixed allowlist")
            << std::hex << c.address << " count " << c.count << " space " << int{c.space};
    }
}

TEST(DumpGuard, AdmitsExactlyThe1024NormalReads) {
    ControlDevice device = armed_device(DeviceMode::Dump, 0x19);
    std::vector<uint16_t> admitted;
    for (uint32_t word = 0; word <= 0xFFFF; ++word)
        if (command(device, static_cast<uint16_t>(word))) admitted.push_back(static_cast<uint16_t>(word));
    ASSERT_EQ(admitted.size(), 1024u);
    EXPECT_EQ(admitted.front(), 0x8000);
    EXPECT_EQ(admitted.back(), 0x83FF);
    for (uint16_t word : std::initializer_list<uint16_t>{0x8400, 0x7FFF, 0x8800, 0x4000})
        EXPECT_EQ(outcome(command(device, word)), "Write outside the E85B / normal-read DD04 allowlist") << word;
}

TEST(DumpGuard, AllowsOnlyTheCapturedAndThePreparedE85b) {
    struct Case { uint8_t captured; uint8_t value; const char* want; };
    const Case cases[] = {
        {0x02, 0x02, "allowed"},
        {0x02, 0xC6, "allowed"},
        {0x02, 0x03, "Write outside the E85B / normal-read DD04 allowlist"},
        {0x02, 0xC4, "Write outside the E85B / normal-read DD04 allowlist"},
        {0xC4, 0xC4, "allowed"},  // the prepared value is the captured one
        {0xC4, 0x00, "Write outside the E85B / normal-read DD04 allowlist"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(e85b_write(armed_device(DeviceMode::Dump, c.captured), c.value)), c.want)
            << int{c.captured} << " " << int{c.value};
}

TEST(DumpGuard, RefusesDataWritesAndUnarmedDevices) {
    ControlDevice device = armed_device(DeviceMode::Dump, 0x02);
    EXPECT_EQ(outcome(data_write(device, 0xFFFFFFFF)), "Write outside the E85B / normal-read DD04 allowlist");
    device.armed = false;
    EXPECT_EQ(outcome(e85b_write(device, 0x02)), "Write requires PLA space and a captured original E85B byte");
    EXPECT_EQ(outcome(e85b_write(make_control_device(unreachable(), DeviceMode::StateOnly, kDefaultUnlockPayload),
                                 0x02)),
              "Register writes are not armed or have an invalid packet size");
}

TEST(PlanBoundGuard, FollowsTheBoundDwordOnly) {
    const ChangePlan plan = mac_plan();  // dwords 8 and 9
    const std::string outside = "Write is outside the exact plan-bound allowlist";
    struct Case { const char* name; std::optional<uint16_t> bound; std::function<DeviceResult<Bytes>(const ControlDevice&)> write; std::string want; };
    const Case cases[] = {
        {"normal read of a planned dword, unbound", std::nullopt, [](auto& d) { return command(d, 0x8009); }, "allowed"},
        {"normal read outside the plan", std::nullopt, [](auto& d) { return command(d, 0x800A); }, outside},
        {"program, unbound", std::nullopt, [](auto& d) { return command(d, 0x4009); }, outside},
        {"margin, unbound", std::nullopt, [](auto& d) { return command(d, 0x8809); }, outside},
        {"data, unbound", std::nullopt, [](auto& d) { return data_write(d, 0xFF0F05C0); }, outside},
        {"program of the bound dword", 9, [](auto& d) { return command(d, 0x4009); }, "allowed"},
        {"margin of the bound dword", 9, [](auto& d) { return command(d, 0x8809); }, "allowed"},
        {"program of the other planned dword", 9, [](auto& d) { return command(d, 0x4008); }, outside},
        {"program with extra bits", 9, [](auto& d) { return command(d, 0x4409); }, outside},
        {"exact data", 9, [](auto& d) { return data_write(d, 0xFF0F05C0); }, "allowed"},
        {"data one bit off", 9, [](auto& d) { return data_write(d, 0xFF0F05C1); }, outside},
        {"data of the other dword", 9, [](auto& d) { return data_write(d, 0x20FFFFFF); }, outside},
        {"bound outside the plan", 10, [](auto& d) { return data_write(d, 0xFFFFFFFF); }, outside},
        {"third E85B value", 9, [](auto& d) { return e85b_write(d, 0x00); },
         "Write outside the E85B / normal-read DD04 allowlist"},
    };
    for (const auto& c : cases) {
        ControlDevice device = armed_device(DeviceMode::PlanBound, 0x02, plan.dwords);
        device.bound_index = c.bound;
        EXPECT_EQ(outcome(c.write(device)), c.want) << c.name;
    }
    ControlDevice unarmed = make_control_device(unreachable(), DeviceMode::PlanBound, kDefaultUnlockPayload, plan.dwords);
    EXPECT_EQ(outcome(command(unarmed, 0x8009)), "Device is not armed");
}

TEST(PlanBoundGuard, KillLanesOutsideTheRangesMustStayUntouched) {
    // Dword 9 holds bytes 0x24..0x27; the kill range covers the first three.
    const std::vector<ByteRange> kill = {{0x23, 0x27}};
    struct Case { const char* name; uint32_t old_dword, new_dword, program_dword; bool allowed; };
    const Case cases[] = {
        {"killed lanes only", 0xAA0F05C0, 0xAA000000, 0xFFF0FA3F, true},
        {"outside lane changes", 0xAA0F05C0, 0x0A000000, 0x5FF0FA3F, false},
        {"outside lane programmed with AB", 0xAA0F05C0, 0xAA000000, 0xABF0FA3F, false},
        {"killed lane left nonzero", 0xAA0F05C0, 0xAA000100, 0xFFF0FB3F, false},
        {"program does not give new", 0xAA0F05C0, 0xAA000000, 0xFFF0FA7F, false},
    };
    for (const auto& c : cases) {
        const std::vector<DwordWrite> plan = {{9, c.old_dword, c.new_dword, c.program_dword, kill}};
        ControlDevice device = armed_device(DeviceMode::PlanBound, 0x02, plan);
        device.bound_index = 9;
        EXPECT_EQ(data_write(device, c.program_dword).has_value(), c.allowed) << c.name;
    }
}

TEST(OneShotRule, ProgramsEachDwordOnceAndOnlyRightAfterItsData) {
    const ChangePlan plan = mac_plan();
    auto model = model_of();
    ControlDevice device = device_on(model, DeviceMode::PlanBound, plan.dwords);
    ASSERT_TRUE(arm(device, fabricated_mac()));
    device.bound_index = 9;
    const std::string refused = "Program command has no fresh bound data or was already attempted";
    EXPECT_EQ(write_command(device, 0x4009, kPurposeProgram).error().message, refused);
    const uint8_t data[] = {0xC0, 0x05, 0x0F, 0xFF};
    ASSERT_TRUE(write_register(device, kRegDd00, data, kPurposeData));
    EXPECT_TRUE(write_command(device, 0x4009, kPurposeProgram));
    size_t sent = model->request_log.size();
    ASSERT_TRUE(write_register(device, kRegDd00, data, kPurposeData));
    EXPECT_EQ(write_command(device, 0x4009, kPurposeProgram).error().message, refused);
    EXPECT_EQ(model->request_log.size(), sent + 1);  // the data write only
    EXPECT_EQ(model->programmed, std::vector<uint16_t>{9});
}

TEST(OneShotRule, ProgramNeedsItsOwnDataAsTheLastWrite) {
    const ChangePlan plan = mac_plan();
    auto data_of = [&](uint16_t index) {
        auto write = std::find_if(plan.dwords.begin(), plan.dwords.end(), [&](const DwordWrite& w) { return w.index == index; });
        return le32_bytes(write->program_dword);
    };
    struct Case { const char* name; bool rebind_to_8; bool read_command_between; bool allowed; };
    const Case cases[] = {
        {"data then its program command", false, false, true},
        {"data of dword 9, program command for dword 8", true, false, false},
        {"a read command between data and program", false, true, false},
    };
    for (const auto& c : cases) {
        auto model = model_of();
        ControlDevice device = device_on(model, DeviceMode::PlanBound, plan.dwords);
        ASSERT_TRUE(arm(device, fabricated_mac()));
        device.bound_index = 9;
        ASSERT_TRUE(write_register(device, kRegDd00, data_of(9), kPurposeData)) << c.name;
        if (c.read_command_between) {
            ASSERT_TRUE(write_command(device, kCommandNormalRead | 9, kPurposeNormalRead)) << c.name;
        }
        uint16_t target = c.rebind_to_8 ? 8 : 9;
        device.bound_index = target;
        auto programmed = write_command(device, static_cast<uint16_t>(0x4000 | target), kPurposeProgram);
        EXPECT_EQ(programmed ? "allowed" : programmed.error().message,
                  c.allowed ? "allowed" : "Program command has no fresh bound data or was already attempted")
            << c.name;
        EXPECT_EQ(model->programmed.size(), c.allowed ? 1u : 0u) << c.name;
    }
}

TEST(OneShotRule, AFailedProgramCallStaysAttempted) {
    const ChangePlan plan = mac_plan();
    auto model = model_of();
    ControlDevice device = device_on(model, DeviceMode::PlanBound, plan.dwords);
    ASSERT_TRUE(arm(device, fabricated_mac()));
    device.bound_index = 9;
    const uint8_t data[] = {0xC0, 0x05, 0x0F, 0xFF};
    ASSERT_TRUE(write_register(device, kRegDd00, data, kPurposeData));
    model->reply_hook = [](SimulatedAdapter&, uint32_t, std::span<const uint8_t>) {
        return std::optional<Result<Bytes>>(fail("The device is not ready."));
    };
    EXPECT_EQ(write_command(device, 0x4009, kPurposeProgram).error().kind, DeviceErrorKind::CallFailed);
    EXPECT_EQ(device.attempted, std::set<uint16_t>{9});
    EXPECT_EQ(device.write_counts.at("DD04_program"), 0u);
    model->reply_hook = nullptr;
    ASSERT_TRUE(write_register(device, kRegDd00, data, kPurposeData));
    size_t sent = model->request_log.size();
    EXPECT_EQ(write_command(device, 0x4009, kPurposeProgram).error().message,
              "Program command has no fresh bound data or was already attempted");
    EXPECT_EQ(model->request_log.size(), sent);
}

struct ArmCase {
    const char* name;
    std::function<void(SimulatedAdapter&)> setup;
    std::string want;
};

TEST(Arm, ProvesAnIdleRtl8159WithTheExpectedMac) {
    const ArmCase cases[] = {
        {"as built", [](SimulatedAdapter&) {}, "armed 02"},
        {"other chip", [](SimulatedAdapter& m) { m.tcr_register = 0x23300800; }, "Not RTL8159 TCR 0x2020: got 0x2030"},
        {"bits outside the version mask", [](SimulatedAdapter& m) { m.tcr_register = 0xA32F0800; }, "armed 02"},
        {"other MAC", [](SimulatedAdapter& m) { m.pla_mac[5] = 0x0F; }, "PLA D000 MAC does not match the expected MAC"},
        {"read running", [](SimulatedAdapter& m) { m.dd04 = 0x8123, m.busy_polls = 100; },
         "DD04 read/program busy at start; refusing all register writes"},
        {"program running", [](SimulatedAdapter& m) { m.dd04 = 0x4001, m.busy_bit = 0; },
         "DD04 read/program busy at start; refusing all register writes"},
        {"E85B with prepare bits", [](SimulatedAdapter& m) { m.e85b = 0xC6; }, "armed C6"},
    };
    for (const auto& c : cases) {
        auto model = model_of();
        c.setup(*model);
        ControlDevice device = device_on(model, DeviceMode::Dump);
        auto snapshot = arm(device, fabricated_mac());
        std::string got = snapshot ? "armed " + hex2(device.captured_e85b) : snapshot.error().message;
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(device.armed, snapshot.has_value()) << c.name;
    }
}

TEST(Arm, StateOnlyDevicesNeverArm) {
    auto model = model_of();
    ControlDevice device = device_on(model, DeviceMode::StateOnly);
    EXPECT_EQ(arm(device, fabricated_mac()).error().message, "State-only device cannot arm writes");
    EXPECT_TRUE(model->request_log.empty());
}

TEST(Arm, AFailedRearmLeavesTheDeviceUnarmed) {
    auto model = model_of();
    ControlDevice device = device_on(model, DeviceMode::Dump);
    ASSERT_TRUE(arm(device, fabricated_mac()));
    model->pla_mac[0] = 0;
    EXPECT_FALSE(arm(device, fabricated_mac()));
    EXPECT_FALSE(device.armed);
}

}  // namespace
}  // namespace kelmora
