// The editor replans on every frame, so one plan must stay far below a frame's time.
#include "planning/append_planner.hpp"
#include "image/synthetic_image.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace kelmora;

constexpr size_t kFillerRecordLength = 20;  // PLA records outside the identity fields
constexpr size_t kNearlyFullEnd = 0x4E0;    // leaves room for a MAC and a custom serial (29 bytes)

// The synthetic image with filler records up to kNearlyFullEnd: 65 records, 53 bytes free.
EfuseDump nearly_full_image() {
    EfuseDump image = synthetic_image();
    size_t at = parse_stream(image).value().end;
    uint16_t addr = 0xE100;
    while (at + kFillerRecordLength <= kNearlyFullEnd) {
        Bytes record{static_cast<uint8_t>(0x20 | (kFillerRecordLength - 4)), static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr & 0xFF)};
        record.resize(kFillerRecordLength, 0x5A);
        std::copy(record.begin(), record.end(), image.begin() + static_cast<long>(at));
        at += kFillerRecordLength;
        addr = static_cast<uint16_t>(addr + 0x20);
    }
    return image;
}

void plan_or_abort(benchmark::State& state, const EfuseDump& image, const PlanRequest& request) {
    state.counters["records"] = static_cast<double>(parse_stream(image).value().records.size());
    for (auto _ : state) {
        auto plan = plan_append(image, request);
        if (!plan) std::abort();  // a refused plan would measure the wrong path
        benchmark::DoNotOptimize(plan);
    }
}

const PlanRequest kMacChange{"88C9B34A710F", std::nullopt, false, false};
const PlanRequest kMacAndSerial{"88C9B34A710F", "0123456789ABCDE", false, false};

void BM_PlanMac_Synthetic(benchmark::State& state) { plan_or_abort(state, synthetic_image(), kMacChange); }
void BM_PlanMacSerial_Synthetic(benchmark::State& state) { plan_or_abort(state, synthetic_image(), kMacAndSerial); }
void BM_PlanMac_NearlyFull(benchmark::State& state) { plan_or_abort(state, nearly_full_image(), kMacChange); }
void BM_PlanMacSerial_NearlyFull(benchmark::State& state) { plan_or_abort(state, nearly_full_image(), kMacAndSerial); }

BENCHMARK(BM_PlanMac_Synthetic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanMacSerial_Synthetic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanMac_NearlyFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanMacSerial_NearlyFull)->Unit(benchmark::kMicrosecond);

}  // namespace
