#include "planning/append_planner.hpp"
#include "planning/plan_fixtures.hpp"
#include "planning/plan_simulation.hpp"

#include <gtest/gtest.h>

using namespace kelmora;
using namespace kelmora::fixtures;

namespace {

struct SimCase {
    const char* name;
    EfuseDump image;
    std::vector<PlannedRecord> records;
    uint16_t planned_end;
    SimulationTargets targets;
    std::optional<size_t> stray_write = std::nullopt;  // a byte cleared behind the plan's back
    std::string want;
};

SimulationTargets mac_target(const char* mac) { return {MacAddress::parse_text(mac).value(), std::nullopt, 7, 7}; }
SimulationTargets serial_target(const char* serial) { return {std::nullopt, serial, 7, 6}; }
SimulationTargets index_target(int current, int target) { return {std::nullopt, std::nullopt, current, target}; }

PlannedRecord record(uint16_t offset, Bytes bytes) { return {offset, std::move(bytes), ""}; }

Bytes serial_record(const std::string& serial) {
    Bytes bytes{0x51, 0xC9, 0xC0, 0xFF, 0x20, 0x03};
    bytes.insert(bytes.end(), serial.begin(), serial.end());
    return bytes;
}

struct Prepared {
    RecordStream stream;
    SimulationInput input;
    Simulation simulation;
};

// The input as plan_append builds it (a dump too short to parse starts from no records).
Prepared prepare(const SimCase& c) {
    RecordStream stream = parse_stream(c.image).value_or(RecordStream{});
    Prepared p{std::move(stream), {}, write_planned(c.image, c.records)};
    p.input = {c.image, p.stream.records, p.stream.end, c.records, c.planned_end, c.targets};
    if (c.stray_write) p.simulation.image[*c.stray_write] = 0x00;
    return p;
}

std::string stage1(const SimCase& c) {
    auto p = prepare(c);
    auto verified = verify_written(p.input, p.simulation);
    return verified ? "passes" : verified.error();
}

std::string stage2(const SimCase& c) {
    auto p = prepare(c);
    auto simulated = parse_stream(p.simulation.image).value();
    auto verified = verify_final(p.input, p.simulation.image, simulated.records, simulated.end);
    return verified ? "passes" : verified.error();
}

}  // namespace

TEST(PlanSimulation, WrongAppendPositionCollectsEveryProblem) {
    SimCase c{"MAC record over the factory MAC record", synthetic_image(), {record(0x000, {0x20, 0xC0, 0x05, 0x0F})},
              0x027, mac_target("88C9B34A710F"), std::nullopt, ""};
    EXPECT_EQ(stage1(c),
              "Simulation failed: 0002: 00 -> 05 needs a 0->1 bit change (impossible on OTP); "
              "0003: 88 -> 0F needs a 0->1 bit change (impossible on OTP); existing records changed; "
              "appended records differ from the plan; new end 0023 != planned 0027; "
              "effective MAC ??????????0F != target 88C9B34A710F");
}

TEST(PlanSimulation, StageOneMessages) {
    const std::string zeros(15, '0');
    const SimCase cases[] = {
        {"valid MAC record", synthetic_image(), {record(0x023, {0x20, 0xC0, 0x05, 0x0F})}, 0x027,
         mac_target("88C9B34A710F"), std::nullopt, "passes"},
        {"record runs past the boundary", filled_to(synthetic_image(), 0x504),
         {record(0x504, {0x25, 0xC0, 0x00, 0x8A, 0xC9, 0xB3, 0x4A, 0x71, 0x0E})}, 0x50D, mac_target("8AC9B34A710E"),
         std::nullopt,
         "Simulation failed: re-parse problems: record at 0504 (PLA, 9 bytes) runs past boundary 0508; "
         "appended records differ from the plan; new end 0508 != planned 050D; "
         "effective MAC 88C9B34A710E != target 8AC9B34A710E"},
        {"a byte changed that the plan did not write", synthetic_image(), {record(0x023, {0x20, 0xC0, 0x05, 0x0F})},
         0x027, mac_target("88C9B34A710F"), 0x100, "Simulation failed: bytes outside the plan changed"},
        {"planned end wrong", synthetic_image(), {record(0x023, {0x20, 0xC0, 0x05, 0x0F})}, 0x028,
         mac_target("88C9B34A710F"), std::nullopt, "Simulation failed: new end 0027 != planned 0028"},
        {"other USB setting", synthetic_image(), {record(0x023, {0x40, 0xC0, 0x18, 0x00})}, 0x027, index_target(7, 7),
         std::nullopt, "Simulation failed: USB C018 effective value changed outside the target field"},
        {"MAC record without a MAC target", synthetic_image(), {record(0x023, {0x20, 0xC0, 0x05, 0x0F})}, 0x027,
         index_target(7, 7), std::nullopt,
         "Simulation failed: PLA C005 effective value changed outside the target field; "
         "effective MAC changed without a MAC target"},
        {"MAC record with other bytes", synthetic_image(), {record(0x023, {0x20, 0xC0, 0x05, 0x10})}, 0x027,
         mac_target("88C9B34A710F"), std::nullopt, "Simulation failed: effective MAC 88C9B34A7110 != target 88C9B34A710F"},
        {"serial record with another serial", synthetic_image(), {record(0x023, serial_record("0123456789ABCDF"))}, 0x038,
         serial_target("0123456789ABCDE"), std::nullopt,
         "Simulation failed: effective serial FF2003303132333435363738394142434446 != target 0123456789ABCDE"},
        {"serial record without a serial target", stored_serial_image(zeros), {record(0x03C, {0x40, 0xC9, 0xD1, 0x31})},
         0x040, index_target(6, 6), std::nullopt,
         "Simulation failed: USB C9D1 effective value changed outside the target field; "
         "effective serial changed without a serial target"},
        {"serial source already in effect", index_image(7), {record(0x027, {0x40, 0xC0, 0x12, 0x07})}, 0x02B,
         index_target(7, 7), std::nullopt, "passes"},
        {"dump too short to parse", EfuseDump(0x100, 0xFF), {}, 0, index_target(7, 7), std::nullopt,
         "eFuse dump is 0x100 bytes, needs at least 0x508"},
    };
    for (const auto& c : cases) EXPECT_EQ(stage1(c), c.want) << c.name;
}

TEST(PlanSimulation, StageTwoStopsAtTheFirstFailure) {
    const Bytes mac_change{0x20, 0xC0, 0x05, 0x0F};
    const SimCase cases[] = {
        {"no serial", synthetic_image(), {record(0x023, {0x40, 0xC0, 0x12, 0x00})}, 0x027, index_target(7, 0),
         std::nullopt, "passes"},
        {"serial source already in effect", index_image(7), {record(0x027, {0x40, 0xC0, 0x12, 0x07})}, 0x02B,
         index_target(7, 7), std::nullopt, "passes"},
        {"serial source changed without being planned", index_image(7), {record(0x027, {0x40, 0xC0, 0x12, 0x00})},
         0x02B, index_target(7, 7), std::nullopt, "Effective nonidentity setting changed"},
        {"other USB setting", synthetic_image(), {record(0x023, {0x40, 0xC0, 0x18, 0x00})}, 0x027, index_target(7, 7),
         std::nullopt, "Effective nonidentity setting changed"},
        {"planned end wrong", synthetic_image(), {record(0x023, mac_change)}, 0x02B, mac_target("88C9B34A710F"),
         std::nullopt, "Simulation altered existing records or the terminator"},
        {"existing byte changed", synthetic_image(), {record(0x023, mac_change)}, 0x027, mac_target("88C9B34A710F"),
         0x00E, "Simulation altered existing records or the terminator"},
    };
    for (const auto& c : cases) EXPECT_EQ(stage2(c), c.want) << c.name;

    // The image holds a record the plan does not list.
    SimCase unlisted{"", synthetic_image(), {record(0x023, mac_change)}, 0x027, mac_target("88C9B34A710F"), std::nullopt, ""};
    auto p = prepare(unlisted);
    auto simulated = parse_stream(p.simulation.image).value();
    p.input.records = {};
    EXPECT_EQ(verify_final(p.input, p.simulation.image, simulated.records, simulated.end).error(),
              "Appended records do not match the requested plan");
}

// Only the requested fields change: compare the whole effective maps before and after.
TEST(PlanSimulation, PlansChangeOnlyTheirFields) {
    struct Case { const char* name; EfuseDump image; PlanRequest request; const char* want; };
    const Case cases[] = {
        {"custom serial on index 6", stored_serial_image(std::string(15, '0')),
         {std::nullopt, "0123456789ABCDE", false, false}, "USB C9C4..C9D1"},
        {"no serial", synthetic_image(), {std::nullopt, std::nullopt, false, true}, "USB C012..C012"},
        {"MAC", synthetic_image(), {"88C9B34A710F", std::nullopt, false, false}, "PLA C005..C005"},
    };
    for (const auto& c : cases) {
        auto plan = plan_append(c.image, c.request);
        ASSERT_TRUE(plan) << c.name << ": " << plan.error();
        auto before = parse_stream(c.image)->records;
        auto after = parse_stream(plan->after_image)->records;
        std::string changed;
        for (auto kind : {RecordKind::Pla, RecordKind::Usb}) {
            auto old_map = effective_map(before, kind);
            auto new_map = effective_map(after, kind);
            std::vector<uint16_t> addrs;
            for (const auto& [addr, value] : new_map)
                if (!old_map.contains(addr) || old_map[addr] != value) addrs.push_back(addr);
            for (const auto& [addr, value] : old_map)
                if (!new_map.contains(addr)) addrs.push_back(addr);
            if (!addrs.empty())
                changed += std::string(kind_name(kind)) + " " + hex4(addrs.front()) + ".." + hex4(addrs.back());
        }
        EXPECT_EQ(changed, c.want) << c.name;
    }
}
