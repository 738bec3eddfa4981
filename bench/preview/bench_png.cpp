// The preview's PNG: a 1100 x 860 window screenshot at one pixel per point is 3.8 MB of raw
// data, stored uncompressed with a byte-by-byte Adler-32 and a table CRC-32. The whole preview
// run has 1.5 s; encoding should take a small part of it.
#include "preview/png_writer.hpp"

#include <benchmark/benchmark.h>

namespace kelmora {
namespace {

constexpr uint32_t kWidth = 1100;
constexpr uint32_t kHeight = 860;

Bytes screenshot(uint32_t width, uint32_t height) {
    Bytes rgba(size_t{width} * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    return rgba;
}

void BM_EncodePng(benchmark::State& state) {
    auto width = static_cast<uint32_t>(state.range(0));
    auto height = static_cast<uint32_t>(state.range(1));
    Bytes rgba = screenshot(width, height);
    for (auto _ : state) benchmark::DoNotOptimize(encode_png(width, height, rgba));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rgba.size()));
}
// One pixel per point, and a 1.5-scale screen.
BENCHMARK(BM_EncodePng)->Args({kWidth, kHeight})->Args({1650, 1290})->Unit(benchmark::kMillisecond);

void BM_Adler32(benchmark::State& state) {
    Bytes data = screenshot(kWidth, kHeight);
    for (auto _ : state) benchmark::DoNotOptimize(adler32(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Adler32)->Unit(benchmark::kMillisecond);

void BM_Crc32(benchmark::State& state) {
    Bytes data = screenshot(kWidth, kHeight);
    for (auto _ : state) benchmark::DoNotOptimize(crc32(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelmora
