// The request path's own cost: every check of the request layer and the guard, run against the
// simulated adapter so that nothing but our code is measured. A real adapter answers at most
// once per 125-microsecond USB microframe; our overhead per round trip should be far below that.
#include "device/capture.hpp"
#include "device/efuse_program.hpp"
#include "device/efuse_read.hpp"
#include "device/simulated_adapter.hpp"
#include "image/synthetic_image.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace kelmora {
namespace {

const MacAddress kRunningMac = *MacAddress::parse_text("88C9B34A710E");

std::shared_ptr<SimulatedAdapter> fresh_model(bool keep_logs) {
    auto model = std::make_shared<SimulatedAdapter>(simulated_adapter(synthetic_image(), kDefaultUnlockPayload));
    model->keep_logs = keep_logs;
    return model;
}

// The simulated transport, counting the round trips it answers.
Transport counted(std::shared_ptr<SimulatedAdapter> model, int64_t& requests) {
    return [inner = simulated_transport(std::move(model)), &requests](std::span<uint8_t> buffer) {
        ++requests;
        return inner(buffer);
    };
}

void report(benchmark::State& state, int64_t requests) {
    state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
    state.counters["per_request"] = benchmark::Counter(static_cast<double>(requests),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// How fast a dump runs depends on where its request buffers land: holding one 16-byte allocation
// through a dump has moved it by 15 %, more than capturing costs. Each iteration of the two dumps
// compared side by side therefore first holds one of these allocations, in the same order for
// both, so that both average over the same spread of heap layouts instead of each getting one.
constexpr std::array<size_t, 16> kLayoutShifts = {0,    16,   48,   112,  240,  496,  1008, 2032,
                                                  4080, 272,  544,  816,  1360, 2448, 3264, 3808};

Bytes layout_shift(size_t iteration) { return Bytes(kLayoutShifts[iteration % kLayoutShifts.size()]); }

void two_pass_dump(benchmark::State& state, bool keep_logs) {
    int64_t requests = 0;
    size_t iteration = 0;
    for (auto _ : state) {
        Bytes shift = layout_shift(iteration++);
        benchmark::DoNotOptimize(shift.data());
        ControlDevice device =
            make_control_device(counted(fresh_model(keep_logs), requests), DeviceMode::Dump, kDefaultUnlockPayload);
        auto dump = read_dump(device, kRunningMac, {});
        if (!dump || !dump->passes_equal) state.SkipWithError("the dump failed");
        benchmark::DoNotOptimize(dump);
    }
    report(state, requests);
}

void BM_TwoPassDump(benchmark::State& state) { two_pass_dump(state, false); }
BENCHMARK(BM_TwoPassDump)->Unit(benchmark::kMillisecond);

// The same dump as a job on a real adapter makes it: every request recorded, and the capture
// file encoded at the end. Run beside BM_TwoPassDump, it shows what capturing adds (at most 10 %).
void BM_TwoPassDumpCaptured(benchmark::State& state) {
    int64_t requests = 0;
    size_t iteration = 0;
    for (auto _ : state) {
        Bytes shift = layout_shift(iteration++);
        benchmark::DoNotOptimize(shift.data());
        auto recorder = std::make_shared<CaptureRecorder>();
        ControlDevice device = make_control_device(recording_transport(counted(fresh_model(false), requests), recorder),
                                                   DeviceMode::Dump, kDefaultUnlockPayload);
        auto dump = read_dump(device, kRunningMac, {});
        if (!dump || !dump->passes_equal) state.SkipWithError("the dump failed");
        Bytes file = take_recorded_capture(*recorder);
        benchmark::DoNotOptimize(file);
        benchmark::DoNotOptimize(dump);
    }
    report(state, requests);
}
BENCHMARK(BM_TwoPassDumpCaptured)->Unit(benchmark::kMillisecond);

// The same with the model keeping a copy of every request and write, as tests inspect them.
void BM_TwoPassDumpWithModelLogs(benchmark::State& state) { two_pass_dump(state, true); }
BENCHMARK(BM_TwoPassDumpWithModelLogs)->Unit(benchmark::kMillisecond);

// A MAC change as the write job runs it: recomputed, programmed, verified, read back.
void BM_MacWriteWithReadBack(benchmark::State& state) {
    const ChangePlan plan = *plan_append(synthetic_image(), PlanRequest{"88C9B34A710F", {}, false, false});
    int64_t requests = 0;
    for (auto _ : state) {
        auto model = fresh_model(false);
        DeviceAccess access{[&](const std::string&) -> DeviceResult<Transport> { return counted(model, requests); },
                            kDefaultUnlockPayload};
        auto result = execute_plans(access, "{GUID}", std::vector{plan}, synthetic_image(), kRunningMac, {});
        if (result.failure) state.SkipWithError("the write failed");
        benchmark::DoNotOptimize(result);
    }
    report(state, requests);
}
BENCHMARK(BM_MacWriteWithReadBack)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelmora
