#include "device/device_fixtures.hpp"

#include <gtest/gtest.h>

#include <iostream>

// Every fault the simulated adapter can show after preflight, injected at every program command
// of a MAC change, a custom serial, a switch-back and a two-step change. Whatever happens, the
// adapter must be left in a state the tool can read, explain and finish.
namespace kelmora {
namespace {

using namespace fixtures;

struct Scenario {
    const char* name;
    EfuseDump start;
    MacAddress running;
    std::vector<ChangePlan> steps;
};

std::vector<Scenario> scenarios() {
    auto two_step = propose_change(changed_image(), "88C9B34A710E", "0123456789ABCDE", false, false);
    return {
        {"MAC change", synthetic_image(), fabricated_mac(), {mac_plan()}},
        {"custom serial", synthetic_image(), fabricated_mac(), {serial_plan()}},
        {"serial switch-back", serial_image(), fabricated_mac(), {serial_switch_back()}},
        {"MAC switch-back, then serial", changed_image(), mac("88C9B34A710F"), two_step->steps},
    };
}

// What a fault does to the model when the program command it waits for arrives. A returned
// text fails that request before the model sees it.
struct Fault {
    const char* name;
    std::function<std::optional<std::string>(SimulatedAdapter&, uint16_t index)> apply;
};

const Fault kFaults[] = {
    {"margin read wrong", [](SimulatedAdapter& m, uint16_t i) { m.margin_fault = i; return std::nullopt; }},
    {"normal read wrong", [](SimulatedAdapter& m, uint16_t i) { m.normal_fault = i; return std::nullopt; }},
    {"acknowledgement lost", [](SimulatedAdapter& m, uint16_t) { m.ack_lost = true; return std::nullopt; }},
    {"program call fails", [](SimulatedAdapter&, uint16_t) { return std::optional<std::string>("The device is not ready."); }},
    {"status shows another index", [](SimulatedAdapter& m, uint16_t) { m.dd04_xor = 1; return std::nullopt; }},
    {"program never completes", [](SimulatedAdapter& m, uint16_t) { m.busy_polls = kPollLimit + 1; return std::nullopt; }},
    {"E85B restore flips", [](SimulatedAdapter& m, uint16_t) { m.e85b_flip = true; return std::nullopt; }},
    {"writes dropped", [](SimulatedAdapter& m, uint16_t) { m.drop_writes = true; return std::nullopt; }},
    {"register gate closes", [](SimulatedAdapter& m, uint16_t) { m.sentinel_fault = true; return std::nullopt; }},
};

size_t program_commands(const Scenario& scenario) {
    size_t total = 0;
    for (const auto& step : scenario.steps) total += step.dwords.size();
    return total;
}

// The PLA and USB settings apart from the MAC, the serial block and the serial source.
std::pair<EffectiveMap, EffectiveMap> other_settings(const EfuseDump& image) {
    auto records = parse_stream(image)->records;
    EffectiveMap pla = effective_map(records, RecordKind::Pla), usb = effective_map(records, RecordKind::Usb);
    for (uint16_t a = kMacAddr; a < kMacAddr + kMacLength; ++a) pla.erase(a);
    for (uint16_t a = kSerialBlockAddr; a < kSerialBlockAddr + kSerialBlockLength; ++a) usb.erase(a);
    usb.erase(kSerialIndexAddr);
    return {pla, usb};
}

// One program command as the adapter saw it: which device (open) and which dword.
struct ProgramSeen {
    int open;
    uint16_t index;
    bool operator==(const ProgramSeen&) const = default;
};

struct FaultRun {
    ExecutionResult result;
    EfuseDump image;
    std::vector<ProgramSeen> programs;
};

bool is_program_request(uint32_t oid, std::span<const uint8_t> payload) {
    return oid == kOidRegisterWrite && payload[0] == 0x04 && payload[1] == 0xDD && (payload[7] & 0xFC) == 0x40;
}

FaultRun run_with_fault(const Scenario& scenario, const Fault& fault, size_t at_command) {
    SimulatedOpener opener{quiet_model_of(scenario.start)};
    set_running_mac(*opener.model, scenario.running);
    auto programs = std::make_shared<std::vector<ProgramSeen>>();
    opener.model->reply_hook = [&, programs](SimulatedAdapter& m, uint32_t oid,
                                             std::span<const uint8_t> payload) -> std::optional<Result<Bytes>> {
        if (!is_program_request(oid, payload)) return std::nullopt;
        auto index = static_cast<uint16_t>((payload[6] | payload[7] << 8) & kIndexMask);
        programs->push_back({opener.opens, index});
        if (programs->size() != at_command) return std::nullopt;
        auto refused = fault.apply(m, index);
        if (refused) return std::optional<Result<Bytes>>(fail(*refused));
        return std::nullopt;
    };
    auto result = execute_plans(opener.access(), "{GUID}", scenario.steps, scenario.start, scenario.running, {});
    return {std::move(result), opener.model->image, *programs};
}

bool every_dword_written(const ChangePlan& step, const EfuseDump& image) {
    return std::ranges::all_of(step.dwords, [&](const DwordWrite& w) { return dword_at(image, w.index) == w.new_dword; });
}

// Each switched-off range is all zero or still the live record it was, as a finishing plan needs.
bool switch_back_finishable(const ChangePlan& step, const RecordStream& stream, const EfuseDump& image) {
    for (const auto& record : step.records) {
        size_t end = record.offset + record.bytes.size();
        bool zero = std::all_of(image.begin() + record.offset, image.begin() + static_cast<ptrdiff_t>(end),
                                [](uint8_t b) { return b == 0; });
        bool live = std::ranges::any_of(stream.records, [&](const EfuseRecord& r) {
            return r.offset == record.offset && r.kind != RecordKind::Dead && r.bytes.size() == record.bytes.size();
        });
        if (!zero && !live) return false;
    }
    return true;
}

// The rules every interrupted run must keep; returns what was broken.
std::vector<std::string> violations(const Scenario& scenario, const FaultRun& run) {
    std::vector<std::string> broken;
    if (!run.result.failure) return {"the fault went unnoticed"};
    auto stream = parse_stream(run.image);
    if (!stream || !stream->problems.empty()) return {"the eFuse no longer parses"};
    if (other_settings(run.image) != other_settings(scenario.start)) broken.push_back("another setting changed");

    size_t failed = run.result.completed.size();
    const ChangePlan& step = scenario.steps[failed];
    if (step.requests.kill.empty()) {
        Identity now = identity_of(stream->records);
        bool unchanged = now == step.before;
        bool finished = now == step.after && every_dword_written(step, run.image);
        if (!unchanged && !finished) broken.push_back("identity changed before every dword was written");
    } else if (!switch_back_finishable(step, *stream, run.image)) {
        broken.push_back("a switched-off record is neither zero nor intact");
    }
    for (size_t i = 0; i < run.programs.size(); ++i)
        for (size_t j = i + 1; j < run.programs.size(); ++j)
            if (run.programs[i] == run.programs[j]) broken.push_back("a dword received two program commands");
    int failing_open = 2 * static_cast<int>(failed) + 1;
    bool programmed_in_step = std::ranges::any_of(run.programs, [&](const ProgramSeen& p) { return p.open == failing_open; });
    if (programmed_in_step && run.result.failure->error.kind != DeviceErrorKind::NeverRetry)
        broken.push_back("a failure after a program command may be retried");
    return broken;
}

TEST(FaultCampaign, EveryInterruptedWriteStaysReadableAndFinishable) {
    size_t runs = 0, broken = 0;
    for (const auto& scenario : scenarios()) {
        ASSERT_FALSE(scenario.steps.empty()) << scenario.name;
        for (const auto& fault : kFaults) {
            for (size_t at = 1; at <= program_commands(scenario); ++at) {
                FaultRun run = run_with_fault(scenario, fault, at);
                ++runs;
                for (const auto& what : violations(scenario, run)) {
                    ++broken;
                    ADD_FAILURE() << scenario.name << ", " << fault.name << " at program command " << at << ": " << what
                                  << (run.result.failure ? " (" + run.result.failure->error.message + ")" : "");
                }
            }
        }
    }
    std::cout << "fault campaign: " << runs << " runs, " << broken << " violations\n";
    EXPECT_EQ(runs, 9u * (2 + 7 + 7 + 8));
    EXPECT_EQ(broken, 0u);
}

}  // namespace
}  // namespace kelmora
