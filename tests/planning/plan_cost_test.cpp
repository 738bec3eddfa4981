#include "planning/plan_cost.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {

Identity follows(const char* mac) { return {mac, 7, std::nullopt, std::string("0003") + mac, "S", true}; }
Identity custom(const char* mac, const char* serial) { return {mac, 6, serial, serial, "S", false}; }
Identity no_serial(const char* mac) { return {mac, 0, std::nullopt, std::nullopt, "S", false}; }

ChangePlan append_step(uint16_t end_before, uint16_t end_after, Identity before, Identity after) {
    ChangePlan step;
    step.end_before = end_before;
    step.end_after = end_after;
    step.free_after = static_cast<uint16_t>(kNormalStreamEnd - end_after);
    step.before = std::move(before);
    step.after = std::move(after);
    return step;
}

ChangePlan switch_back_step(uint16_t end, Identity before, Identity after) {
    ChangePlan step = append_step(end, end, std::move(before), std::move(after));
    step.requests.kill = {0x023};
    return step;
}

}  // namespace

TEST(PlanCostLine, NamesCostAndWhatEachStepChanges) {
    const char* mac_a = "88C9B34A710E";
    const char* mac_b = "88C9B34A710F";
    struct Case { const char* name; std::vector<ChangePlan> steps; const char* want; };
    const Case cases[] = {
        {"one append", {append_step(35, 39, follows(mac_a), follows(mac_b))}, "Costs 4 bytes, 1249 left"},
        {"one switch-back", {switch_back_step(39, follows(mac_b), follows(mac_a))},
         "Costs 0 bytes (free switch-back), 1249 left"},
        {"serial back, then MAC", {switch_back_step(60, custom(mac_a, "000000000000000"), no_serial(mac_a)),
                                   append_step(60, 64, no_serial(mac_a), no_serial(mac_b))},
         "Costs 4 bytes (serial: free switch-back, MAC: 4 bytes), 1224 left"},
        {"MAC back, then serial", {switch_back_step(60, no_serial(mac_b), no_serial(mac_a)),
                                   append_step(60, 85, no_serial(mac_a), custom(mac_a, "0123456789ABCDE"))},
         "Costs 25 bytes (MAC: free switch-back, serial: 25 bytes), 1203 left"},
        {"MAC that the serial follows", {switch_back_step(60, custom(mac_a, "000000000000000"), follows(mac_a)),
                                         append_step(60, 64, follows(mac_a), follows(mac_b))},
         "Costs 4 bytes (serial: free switch-back, MAC and serial: 4 bytes), 1224 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_cost_line(c.steps), c.want) << c.name;
}
