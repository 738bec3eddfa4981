#include "history/interrupted_switch.hpp"
#include "history/history_fixtures.hpp"

#include <gtest/gtest.h>

using namespace kelmora;
using namespace kelmora::history_fixtures;

namespace {

const std::string kSerial1 = "0123456789ABCDE";
const std::string kSerial2 = "1123456789ABCDE";
const MacAddress kFactoryMac = MacAddress::parse_text("88C9B34A710E").value();

EfuseDump custom_twice() { return serial_changed(serial_changed(aligned_image(), kSerial1), kSerial2); }

// Switching off the serial source record at 0x03D and the second block at 0x041: six dwords,
// the shared dword 16 and the source's header dword 15 last.
ChangePlan two_record_switch() { return plan_kill(custom_twice(), std::vector<uint16_t>{0x3D, 0x41}).value(); }

std::string kill_text(const ChangePlan& plan) {
    std::string text;
    for (uint16_t offset : plan.requests.kill) text += (text.empty() ? "" : " ") + hex4(offset);
    return text;
}

}  // namespace

TEST(InterruptedSwitch, TheRestIsAKillPlanForTheRecordsNotYetZero) {
    const EfuseDump image = custom_twice();
    const ChangePlan plan = two_record_switch();
    ASSERT_EQ(plan.execution_order, (std::vector<uint16_t>{17, 18, 19, 20, 16, 15}));
    auto ranges = switch_ranges(plan);
    EXPECT_EQ(ranges, (std::vector<SwitchRange>{{0x3D, 4}, {0x41, 18}}));
    struct Case { const char* name; size_t written; std::string want; };
    const Case cases[] = {
        {"stopped before any dword", 0, "003D 0041"},
        {"stopped inside the block", 2, "003D 0041"},
        {"block already zero", 5, "003D"},
        {"stopped after the last dword", 6, "Nothing to finish: those bytes are already zero"},
    };
    for (const auto& c : cases) {
        EfuseDump stopped = programmed(image, plan, c.written);
        EXPECT_TRUE(plan_consistent(plan, stopped)) << c.name;
        auto rest = plan_finish_switch(stopped, ranges, kFactoryMac);
        EXPECT_EQ(rest ? kill_text(*rest) : rest.error(), c.want) << c.name;
        if (!rest) continue;
        EXPECT_EQ(rest->after_image, plan.after_image) << c.name;
        expect_kill_applies(stopped, *rest, kFactoryMac.canonical(), "follows MAC");
        if (c.written == 0) {
            EXPECT_EQ(*rest, plan);
        }
    }
    EXPECT_EQ(programmed(image, plan, 6), plan.after_image);
}

TEST(InterruptedSwitch, ConsistentOnlyBetweenTheStartAndTheEnd) {
    const ChangePlan plan = two_record_switch();
    const EfuseDump start = custom_twice();
    EfuseDump half_byte = programmed(start, plan, 1);
    half_byte[0x48] &= 0x0F;  // dword 18 part way
    EfuseDump outside = start;
    outside[0x60] = 0x00;
    EfuseDump extra_bit = start;
    extra_bit[0x44] = 0x33;  // was '1' (0x31): 0x02 was already cleared
    struct Case { const char* name; EfuseDump image; bool want; };
    const Case cases[] = {
        {"start", start, true},
        {"final", plan.after_image, true},
        {"byte part way", half_byte, true},
        {"byte outside the plan", outside, false},
        {"bit the start did not have", extra_bit, false},
        {"another adapter", aligned_image(), false},
        {"short image", Bytes(0x508, 0xFF), false},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_consistent(plan, c.image), c.want) << c.name;
}

TEST(PlanFinishSwitch, RefusesWhatItCannotFinish) {
    const ChangePlan plan = two_record_switch();
    const EfuseDump stopped = programmed(custom_twice(), plan, 2);
    EfuseDump dirty = stopped;
    dirty[0x60] = 0x00;
    const MacAddress other_mac = MacAddress::parse_text("88C9B34A710F").value();
    struct Case { const char* name; EfuseDump image; std::vector<SwitchRange> ranges; MacAddress running; const char* want; };
    const Case cases[] = {
        {"stored MAC not running yet", stopped, {{0x3D, 4}}, other_mac,
         "The adapter's stored MAC differs from its running MAC; unplug and replug it, then read it again."},
        {"offset 0", stopped, {{0x00, 9}}, kFactoryMac, "Interrupted switch range is outside the allowed area"},
        {"length 0", stopped, {{0x3D, 0}}, kFactoryMac, "Interrupted switch range is outside the allowed area"},
        {"past the boundary", stopped, {{0x500, 9}}, kFactoryMac, "Interrupted switch range is outside the allowed area"},
        {"other length", stopped, {{0x41, 17}}, kFactoryMac,
         "Bytes at 0041 are neither zero nor the record that was being switched off"},
        {"changed some other way", custom_twice(), {{0x3E, 4}}, kFactoryMac,
         "Bytes at 003E are neither zero nor the record that was being switched off"},
        {"other setting", stopped, {{0x23, 5}}, kFactoryMac, "Record at 0023 is not a MAC or serial record"},
        {"not plannable", dirty, {{0x3D, 4}}, kFactoryMac, "Nonblank bytes after the stream end"},
    };
    for (const auto& c : cases) {
        auto rest = plan_finish_switch(c.image, c.ranges, c.running);
        EXPECT_EQ(rest ? "planned" : rest.error(), c.want) << c.name;
    }
}

TEST(PlanRestoreOriginal, ProposalErrorOrNotice) {
    const EfuseDump no_serial = changed(aligned_image(), {{}, {}, false, true});
    const EfuseDump mac_in_halves =
        with_records(EfuseDump(kEfuseSize, 0xFF), {{0x22, 0xC0, 0x03, 0x4A, 0x71, 0x0E}, {0x22, 0xC0, 0x00, 0x88, 0xC9, 0xB3}});
    struct Case { const char* name; EfuseDump image; std::optional<EfuseDump> first; std::string want; };
    const Case cases[] = {
        {"no backup", aligned_image(), std::nullopt, "Restore needs a valid backup file."},
        {"unreadable first image", aligned_image(), Bytes(0x100, 0xFF), "The first image in the backup cannot be read."},
        {"no factory MAC", aligned_image(), mac_in_halves, "No factory MAC record found in the backup's first image."},
        {"unsupported source", aligned_image(), with_records(synthetic_image(), {{0x40, 0xC0, 0x12, 0x05}}),
         "The original serial source is not supported, so it cannot be restored."},
        {"index 6 without a serial", aligned_image(), with_records(synthetic_image(), {{0x40, 0xC0, 0x12, 0x06}}),
         "The original serial source is not supported, so it cannot be restored."},
        {"already original", aligned_image(), synthetic_image(), "notice: The adapter already has its original MAC and serial."},
        {"MAC back", mac_changed(aligned_image(), "88C9B34A710F"), aligned_image(), "kill 0028"},
        {"custom serial back", custom_twice(), serial_changed(aligned_image(), kSerial1), "kill 0041"},
        {"no serial back", changed(no_serial, {{}, {}, true, false}), no_serial, "kill 002C"},
        {"by appending", mac_changed(synthetic_image(), "88C9B34A710F"), synthetic_image(), "append 20C0050E"},
    };
    for (const auto& c : cases) {
        auto restore = plan_restore_original(c.image, c.first);
        std::string got;
        if (!restore) {
            got = restore.error();
        } else if (!restore->proposal) {
            got = "notice: " + restore->notice;
        } else {
            const ChangePlan& step = restore->proposal->steps.front();
            got = step.requests.kill.empty() ? "append " + hex_compact(step.records.at(0).bytes) : "kill " + kill_text(step);
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}
