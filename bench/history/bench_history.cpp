#include "history/history.hpp"
#include "planning/append_planner.hpp"
#include "history/switch_back_search.hpp"
#include "history/propose_change.hpp"
#include "image/synthetic_image.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>

using namespace kelmora;

namespace {

constexpr unsigned kChanges = 12;
constexpr size_t kFreeLeft = 40;

std::string mac_of(unsigned k) { return "88C9B34A71" + hex2(0x10 + 2 * k); }
std::string serial_of(unsigned k) { return "0123456789AB" + hex2(0xC0 + k) + "E"; }

EfuseDump changed(const EfuseDump& image, const PlanRequest& request) {
    auto plan = plan_append(image, request);
    if (!plan) throw std::runtime_error(plan.error());
    return plan->after_image;
}

// Filler PLA records outside every identity field, up to `end`.
EfuseDump filled_to(EfuseDump image, size_t end) {
    size_t at = parse_stream(image)->end;
    while (at < end) {
        size_t left = end - at;
        size_t length = left >= 39 ? 35 : left > 35 ? left - 4 : left;
        Bytes record{static_cast<uint8_t>(0x20 | (length - 4)), 0xE1, 0x00};
        record.resize(length, 0x5A);
        std::copy(record.begin(), record.end(), image.begin() + static_cast<long>(at));
        at += length;
    }
    return image;
}

// Twelve MAC and twelve serial changes (24 MAC and serial records, headers at every alignment),
// every third MAC change switched back again where that is possible (dead bytes), then filler
// up to 40 bytes before the boundary.
EfuseDump worst_case_image() {
    EfuseDump image = synthetic_image();
    for (unsigned k = 0; k < kChanges; ++k) {
        image = changed(image, {mac_of(k), std::nullopt, false, false});
        image = changed(image, {std::nullopt, serial_of(k), false, false});
        auto back = k % 3 == 2 ? find_switch_back(image, mac_of(k - 1), std::nullopt) : std::nullopt;
        if (back) image = back->after_image;
    }
    return filled_to(std::move(image), kNormalStreamEnd - kFreeLeft);
}

const EfuseDump& worst() {
    static const EfuseDump image = worst_case_image();
    return image;
}

void propose(benchmark::State& state, const EfuseDump& image, const std::string& mac, const std::string& serial) {
    // Checked once before timing: a refused proposal would measure the wrong path.
    if (!propose_change(image, mac, serial, false, false)) std::abort();
    for (auto _ : state) {
        auto proposal = propose_change(image, mac, serial, false, false);
        benchmark::DoNotOptimize(proposal);
    }
}

// Both values were used, but too long ago for a switch-back: every search runs to the end.
void BM_ProposeChange_WorstOldValues(benchmark::State& state) { propose(state, worst(), mac_of(0), serial_of(0)); }
// Both values among the newest records.
void BM_ProposeChange_WorstRecentValues(benchmark::State& state) { propose(state, worst(), mac_of(9), serial_of(10)); }
// Values never used.
void BM_ProposeChange_WorstNewValues(benchmark::State& state) { propose(state, worst(), "88C9B34A7101", "FEDCBA987654321"); }
void BM_ProposeChange_Synthetic(benchmark::State& state) {
    propose(state, synthetic_image(), "88C9B34A710F", "0123456789ABCDE");
}

void BM_HistoryRows_WorstBothKinds(benchmark::State& state) {
    std::vector<std::string> macs{"88C9B34A7101", mac_of(3)}, serials{"none", "zeros", "custom FEDCBA987654321"};
    for (auto _ : state) {
        auto mac_rows = history_rows(worst(), ValueKind::Mac, macs);
        auto serial_rows = history_rows(worst(), ValueKind::Serial, serials);
        benchmark::DoNotOptimize(mac_rows);
        benchmark::DoNotOptimize(serial_rows);
    }
}

}  // namespace

BENCHMARK(BM_ProposeChange_WorstOldValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProposeChange_WorstRecentValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProposeChange_WorstNewValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProposeChange_Synthetic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryRows_WorstBothKinds)->Unit(benchmark::kMillisecond);
