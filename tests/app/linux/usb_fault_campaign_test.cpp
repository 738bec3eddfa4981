// The faults a USB road has (a short transfer, a stall, a time-out, the device gone), injected
// at a random transfer of a whole write through the Linux platform, seeded so a failing run can
// be repeated. Whatever happens, the adapter must be left readable and finishable, and a failure
// after a program command must forbid retrying. KELMORA_USB_CAMPAIGN_RUNS and
// KELMORA_USB_CAMPAIGN_SEED make a longer or another run.
#include "linux_machine.hpp"

#include "device/efuse_program.hpp"
#include "history/propose_change.hpp"

#include <cstdlib>
#include <iostream>
#include <random>

using namespace kelmora;

namespace {

size_t setting(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Scenario {
    const char* name;
    EfuseDump start;
    std::vector<ChangePlan> steps;
};

std::vector<Scenario> scenarios() {
    auto mac = propose_change(aligned_image(), "88C9B34A710F", std::nullopt, true, false);
    auto serial = propose_change(aligned_image(), "88C9B34A710E", "ABCDEF012345678", false, false);
    return {{"MAC change", aligned_image(), mac ? mac->steps : std::vector<ChangePlan>{}},
            {"custom serial", aligned_image(), serial ? serial->steps : std::vector<ChangePlan>{}}};
}

struct FaultRun {
    ExecutionResult result;
    EfuseDump image;
    std::vector<std::string> events;
};

FaultRun write_with_fault(const Scenario& scenario, UsbFault fault, size_t at) {
    LinuxMachine machine;
    auto chip = chip_with(scenario.start);
    std::string id = machine.plug("2-1", chip);
    Platform platform = linux_platform(machine.system());
    auto hold = hold_adapter(platform, id);
    EXPECT_TRUE(hold);
    if (!hold) return {};
    machine.fault = fault;
    machine.fault_at = at;
    DeviceAccess access{[&](const std::string&) { return hold->open(); }, kDefaultUnlockPayload};
    MacAddress running{};
    std::copy_n(chip->pla_mac.begin(), kMacLength, running.bytes.begin());
    auto result = execute_plans(access, id, scenario.steps, scenario.start, running, {});
    return {std::move(result), chip->image, machine.taken_events()};
}

std::vector<std::string> violations(const Scenario& scenario, const FaultRun& run) {
    std::vector<std::string> broken;
    auto stream = parse_stream(run.image);
    if (!stream || !stream->problems.empty()) return {"the eFuse no longer parses"};
    const ChangePlan& last = scenario.steps.back();
    Identity now = identity_of(stream->records);
    bool unchanged = now == scenario.steps.front().before && run.image == scenario.start;
    bool finished = now == last.after && run.image == last.after_image;
    bool stopped_unseen = std::ranges::all_of(last.dwords, [&](const DwordWrite& w) {
        uint32_t d = dword_at(run.image, w.index);
        return d == w.old_dword || d == w.new_dword;
    }) && now == scenario.steps.front().before;
    if (!unchanged && !finished && !stopped_unseen) broken.push_back("identity changed before every dword was written");
    if (!run.result.failure && !finished) broken.push_back("a write that did not finish reported success");
    std::vector<std::string> programs;
    for (const auto& e : run.events)
        if (e.find(" program ") != std::string::npos) programs.push_back(e);
    auto sorted = programs;
    std::ranges::sort(sorted);
    if (std::ranges::adjacent_find(sorted) != sorted.end()) broken.push_back("a dword received two program commands");
    if (run.result.failure && !programs.empty() && run.result.failure->error.kind != DeviceErrorKind::NeverRetry)
        broken.push_back("a failure after a program command may be retried");
    return broken;
}

}  // namespace

TEST(UsbFaultCampaign, EveryInterruptedWriteOverUsbStaysReadableAndFinishable) {
    size_t runs = setting("KELMORA_USB_CAMPAIGN_RUNS", 40);
    auto seed = static_cast<std::mt19937::result_type>(setting("KELMORA_USB_CAMPAIGN_SEED", 39));
    std::mt19937 random(seed);
    const UsbFault faults[] = {UsbFault::short_transfer, UsbFault::stall, UsbFault::time_out, UsbFault::device_gone};
    auto all = scenarios();
    // Half of the faults land among the programming transfers, the rest anywhere in the write
    // (most of which is the read-back).
    std::vector<size_t> lengths, programming;
    for (const auto& scenario : all) {
        ASSERT_FALSE(scenario.steps.empty()) << scenario.name;
        FaultRun clean = write_with_fault(scenario, UsbFault::none, 0);
        ASSERT_FALSE(clean.result.failure) << scenario.name << ": " << clean.result.failure->error.message;
        lengths.push_back(clean.events.size());
        auto last_program = std::ranges::find_if(clean.events.rbegin(), clean.events.rend(), [](const std::string& e) {
            return e.find(" program ") != std::string::npos;
        });
        programming.push_back(static_cast<size_t>(clean.events.rend() - last_program) + 8);
    }
    size_t broken = 0;
    for (size_t i = 0; i < runs; ++i) {
        size_t s = std::uniform_int_distribution<size_t>(0, all.size() - 1)(random);
        UsbFault fault = faults[std::uniform_int_distribution<size_t>(0, std::size(faults) - 1)(random)];
        size_t end = i % 2 == 0 ? programming[s] : lengths[s];
        size_t at = std::uniform_int_distribution<size_t>(1, end)(random);
        FaultRun run = write_with_fault(all[s], fault, at);
        for (const auto& what : violations(all[s], run)) {
            ++broken;
            ADD_FAILURE() << all[s].name << ", fault " << static_cast<int>(fault) << " at transfer " << at << " (seed "
                          << seed << ", run " << i << "): " << what
                          << (run.result.failure ? " (" + run.result.failure->error.message + ")" : "");
        }
    }
    std::cout << "USB fault campaign: seed " << seed << ", " << runs << " runs, " << broken << " violations\n";
    EXPECT_EQ(broken, 0u);
}
