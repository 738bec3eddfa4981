#include "device/device_fixtures.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

using namespace fixtures;

const MacAddress kChangedMac = mac("88C9B34A710F");

DeviceResult<WriteReport> program_on(const Model& model, const ChangePlan& plan) {
    ControlDevice device = device_on(model, DeviceMode::PlanBound, plan.dwords);
    return program_plan(device, plan);
}

TEST(ProgramPlan, WritesTheMacChangeHighestDwordFirst) {
    const ChangePlan plan = mac_plan();
    auto model = model_of();
    ControlDevice device = device_on(model, DeviceMode::PlanBound, plan.dwords);
    auto report = program_plan(device, plan);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->verified, (std::vector<uint16_t>{9, 8}));
    EXPECT_TRUE(report->completed);
    const WriteCounts counts = {{"DD00_data", 2},      {"DD04_margin", 2},  {"DD04_normal_read", 6},
                                {"DD04_program", 2},   {"E85B_prepare", 4}, {"E85B_restore", 4}};
    EXPECT_EQ(report->write_counts, counts);
    EXPECT_EQ(model->programmed, (std::vector<uint16_t>{9, 8}));
    EXPECT_EQ(model->image, plan.after_image);
    EXPECT_EQ(model->e85b, 0x02);
    EXPECT_FALSE(device.bound_index);
}

struct RefusalCase {
    const char* name;
    std::function<void(ChangePlan&, SimulatedAdapter&)> change;
    const char* want;
};

TEST(ProgramPlan, RefusesBeforeTheFirstProgramCommand) {
    const RefusalCase cases[] = {
        {"empty plan", [](ChangePlan& p, SimulatedAdapter&) { p.dwords.clear(), p.records.clear(); },
         "Nothing to write: the plan is empty"},
        {"ascending append", [](ChangePlan& p, SimulatedAdapter&) { p.execution_order = {8, 9}; },
         "Append plans must program the highest dword first"},
        {"index repeated, one missing", [](ChangePlan& p, SimulatedAdapter&) { p.execution_order = {9, 9}; },
         "Execution order does not cover exactly the planned dwords"},
        {"index missing", [](ChangePlan& p, SimulatedAdapter&) { p.execution_order = {9}; },
         "Execution order does not cover exactly the planned dwords"},
        {"dword changed since planning", [](ChangePlan&, SimulatedAdapter& m) { m.image[0x25] = 0x00; },
         "Preflight dword differs from plan; no OTP program commands issued"},
        {"another adapter", [](ChangePlan&, SimulatedAdapter& m) { m.pla_mac[0] = 0x00; },
         "PLA D000 MAC does not match the expected MAC"},
        {"unreadable before-MAC", [](ChangePlan& p, SimulatedAdapter&) { p.before.mac = "88C9B34A71??"; },
         "MAC 88C9B34A71??: need 12 hex digits"},
    };
    for (const auto& c : cases) {
        ChangePlan plan = mac_plan();
        auto model = model_of();
        c.change(plan, *model);
        auto report = program_on(model, plan);
        ASSERT_FALSE(report) << c.name;
        EXPECT_EQ(report.error(), (DeviceError{c.want, DeviceErrorKind::Plain})) << c.name;
        EXPECT_TRUE(model->programmed.empty()) << c.name;
        EXPECT_EQ(model->e85b, 0x02) << c.name;
    }
}

TEST(ProgramPlan, SwitchBackPlansMayUseAnyCoveringOrder) {
    ChangePlan kill = serial_switch_back();
    ASSERT_GT(kill.dwords.size(), 2u);
    std::reverse(kill.execution_order.begin(), kill.execution_order.end());
    auto model = model_of(serial_image());
    auto report = program_on(model, kill);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(model->image, kill.after_image);
    EXPECT_EQ(model->programmed, kill.execution_order);
}

// One request as the model received it: "read E858", "write DD04 8009", "write E858 C6", ...
std::string request_text(std::span<const uint8_t> request) {
    auto packet = request.subspan(kOuterHeaderSize);
    uint16_t address = le16(packet, 0);
    if (le32(request, 0) == kOidRegisterRead) return fmt::format("read {:04X}", address);
    auto data = packet.subspan(kPacketHeaderSize);
    if (address == kRegDd00) return fmt::format("write DD00 {:08X}", le32(data, 0));
    if (address == kRegDd04) return fmt::format("write DD04 {:04X}", le16(data, 0));
    return fmt::format("write {:04X} {:02X}", address, data[3]);
}

std::vector<std::string> request_texts(std::span<const Bytes> log) {
    std::vector<std::string> texts;
    for (const auto& request : log) texts.push_back(request_text(request));
    return texts;
}

// The order of one dword's programming is what keeps a failure harmless, so it is compared
// request by request. The model ends every command at its first status read.
TEST(ProgramPlan, ProgramsOneDwordInTheSafeOrder) {
    const ChangePlan plan = append_plan(aligned_image(), PlanRequest{"88C9B34A710F", {}, false, false});
    ASSERT_EQ(plan.dwords.size(), 1u);
    const DwordWrite& w = plan.dwords[0];
    const std::string index = fmt::format("{:03X}", w.index);

    auto armed_only = model_of(aligned_image());
    ControlDevice arming = device_on(armed_only, DeviceMode::PlanBound, plan.dwords);
    ASSERT_TRUE(arm(arming, fabricated_mac()));
    const size_t arm_requests = armed_only->request_log.size();

    auto model = model_of(aligned_image());
    auto report = program_on(model, plan);
    ASSERT_TRUE(report) << report.error().message;
    ASSERT_GT(model->request_log.size(), arm_requests);
    const std::vector<std::string> want = {
        // preflight: a prepared normal read of the dword
        "read E858", "write E858 C6", "read E858", "write DD04 8" + index, "read DD04", "read DD00",
        "write E858 02", "read E858",
        // E85B still the captured byte, then prepared and proved
        "read E858", "write E858 C6", "read E858",
        // the dword is still the old one
        "write DD04 8" + index, "read DD04", "read DD00",
        // data, the one program command, its poll
        fmt::format("write DD00 {:08X}", w.program_dword), "write DD04 4" + index, "read DD04",
        // margin read, then normal read
        "write DD04 8" + fmt::format("{:03X}", w.index | 0x800), "read DD04", "read DD00",
        "write DD04 8" + index, "read DD04", "read DD00",
        // E85B back and proved
        "write E858 02", "read E858",
    };
    EXPECT_EQ(request_texts(std::span(model->request_log).subspan(arm_requests)), want);
}

TEST(ProgramPlan, MarginMismatchOnTheFirstDwordStopsWithTheTerminatorIntact) {
    auto model = model_of();
    model->margin_fault = 9;
    auto report = program_on(model, mac_plan());
    EXPECT_EQ(report.error(), (DeviceError{"STOP, NEVER RETRY THIS PLAN. Verified indices []; current index 9; Margin "
                                           "verification mismatch at 009; OTP may already be changed",
                                           DeviceErrorKind::NeverRetry}));
    EXPECT_EQ(parse_stream(model->image)->end, 0x23);
    EXPECT_EQ(model->e85b, 0x02);
}

TEST(ProgramPlan, StopsAtTheFirstFailureAndListsTheVerifiedDwords) {
    const ChangePlan plan = serial_plan();  // order 14 .. 8
    auto model = model_of();
    model->normal_fault = 12;
    auto report = program_on(model, plan);
    EXPECT_EQ(report.error().message, "STOP, NEVER RETRY THIS PLAN. Verified indices [14, 13]; current index 12; "
                                      "Normal verification mismatch at 00C; OTP may already be changed");
    EXPECT_EQ(model->programmed, (std::vector<uint16_t>{14, 13, 12}));
    EXPECT_EQ(identity_of(parse_stream(model->image)->records), plan.before);
}

TEST(ProgramPlan, ARestorationFailureIsNeverRetry) {
    auto model = model_of();
    model->reply_hook = [](SimulatedAdapter& m, uint32_t, std::span<const uint8_t>) -> std::optional<Result<Bytes>> {
        if (!m.programmed.empty()) m.e85b_flip = true;  // the restore after the first program
        return std::nullopt;
    };
    auto report = program_on(model, mac_plan());
    EXPECT_EQ(report.error(),
              (DeviceError{"STOP, NEVER RETRY THIS PLAN. Verified indices []; current index 9; E85B RESTORATION NOT "
                           "VERIFIED: original 02: Restored E85B did not read back as the original byte",
                           DeviceErrorKind::NeverRetry}));
}

TEST(IndexList, WritesDecimalIndexesInBrackets) {
    EXPECT_EQ(index_list(std::vector<uint16_t>{}), "[]");
    EXPECT_EQ(index_list(std::vector<uint16_t>{9, 8}), "[9, 8]");
    EXPECT_EQ(index_list(std::vector<uint16_t>{1023}), "[1023]");
}

// A change of MAC back to ..0E and a new custom serial on the changed image: a free switch-back
// of the MAC, then the serial appended.
std::vector<ChangePlan> two_step_change() {
    return propose_change(changed_image(), "88C9B34A710E", "0123456789ABCDE", false, false)->steps;
}

TEST(ExecutePlans, WritesAndReadsBackEachStep) {
    const ChangePlan plan = mac_plan();
    SimulatedOpener opener{quiet_model_of()};
    uint32_t progress = 0;
    auto result = execute_plans(opener.access(), "{GUID}", std::vector{plan}, synthetic_image(), fabricated_mac(),
                                [&](uint32_t n) { progress = n; });
    ASSERT_FALSE(result.failure) << result.failure->error.message;
    ASSERT_EQ(result.completed.size(), 1u);
    EXPECT_EQ(result.completed[0].readback, plan.after_image);
    EXPECT_EQ(result.completed[0].report.verified, (std::vector<uint16_t>{9, 8}));
    EXPECT_EQ(opener.opens, 2);  // the plan-bound device, then the read-back dump
    EXPECT_EQ(progress, 2048u);
}

TEST(ExecutePlans, ArmsEveryStepWithTheRunningMac) {
    const auto steps = two_step_change();
    ASSERT_EQ(steps.size(), 2u);
    ASSERT_FALSE(steps[0].requests.kill.empty());
    SimulatedOpener opener{quiet_model_of(changed_image())};
    set_running_mac(*opener.model, kChangedMac);  // the adapter runs ..0F until it is replugged
    auto result = execute_plans(opener.access(), "{GUID}", steps, changed_image(), kChangedMac, {});
    ASSERT_FALSE(result.failure) << result.failure->error.message;
    ASSERT_EQ(result.completed.size(), 2u);
    EXPECT_EQ(opener.model->image, steps[1].after_image);
}

struct ExecuteCase {
    const char* name;
    std::function<std::vector<ChangePlan>()> steps;
    EfuseDump start;
    MacAddress running;
    std::function<void(SimulatedAdapter&, int open)> on_open;
    size_t completed;
    DeviceError want;
};

TEST(ExecutePlans, StopsWithTheStepPrefixedMessage) {
    const std::string preflight = "Preflight dword differs from plan; no OTP program commands issued";
    const ExecuteCase cases[] = {
        {"step made from another image",
         [] { return std::vector{append_plan(changed_image(), {"88C9B34A7100", {}, false, false})}; },
         synthetic_image(), fabricated_mac(), nullptr, 0,
         {"the planned step no longer matches the adapter", DeviceErrorKind::Plain}},
        {"second step no longer plans the same", [] { return std::vector{mac_plan(), mac_plan()}; }, synthetic_image(),
         fabricated_mac(), nullptr, 1,
         {"Step 1 done and verified, step 2 not written: the planned step no longer matches the adapter",
          DeviceErrorKind::Plain}},
        {"second step fails its preflight", two_step_change, changed_image(), kChangedMac,
         [](SimulatedAdapter& m, int open) {
             if (open == 3) m.image[0x30] = 0x00;  // a dword the serial step will write
         },
         1, {"Step 1 done and verified, step 2 failed: " + preflight, DeviceErrorKind::Plain}},
        {"read-back differs in one byte", two_step_change, changed_image(), kChangedMac,
         [](SimulatedAdapter& m, int open) {
             if (open == 2) m.image[0x300] = 0xFE;
         },
         0,
         {"Step 1 was written but the check afterwards does not match. Do not try again; read the adapter again.",
          DeviceErrorKind::NeverRetry}},
    };
    for (const auto& c : cases) {
        const auto steps = c.steps();
        SimulatedOpener opener{quiet_model_of(c.start)};
        set_running_mac(*opener.model, c.running);
        opener.on_open = c.on_open;
        auto result = execute_plans(opener.access(), "{GUID}", steps, c.start, c.running, {});
        ASSERT_TRUE(result.failure) << c.name;
        EXPECT_EQ(result.failure->error, c.want) << c.name;
        EXPECT_EQ(result.completed.size(), c.completed) << c.name;
        EXPECT_EQ(result.failure->plan, steps[c.completed]) << c.name;
        EXPECT_LE(opener.opens, 2 * static_cast<int>(c.completed) + 2) << c.name;
    }
}

TEST(ExecutePlans, AnOpenFailureKeepsItsKind) {
    DeviceAccess access{[](const std::string&) -> DeviceResult<Transport> {
                            return device_fail("Cannot open the control device: Access is denied. (0x80070005)",
                                               DeviceErrorKind::CallFailed);
                        },
                        kDefaultUnlockPayload};
    auto result = execute_plans(access, "{GUID}", std::vector{mac_plan()}, synthetic_image(), fabricated_mac(), {});
    EXPECT_EQ(result.failure->error, (DeviceError{"Cannot open the control device: Access is denied. (0x80070005)",
                                                  DeviceErrorKind::CallFailed}));
}

}  // namespace
}  // namespace kelmora
