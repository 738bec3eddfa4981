// "New unique MAC" and "New unique serial" with one backup file and with 5,000 beside it: a
// press reads only the backup files that changed since the folder was last listed, and the
// first listing is made by a worker when the window opens.
#include "app/backup_listing.hpp"
#include "app/job_results.hpp"
#include "app/unique_values.hpp"
#include "backup/backup_file.hpp"
#include "image/synthetic_image.hpp"
#include "planning/append_planner.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

using namespace kelmora;

namespace {

constexpr const char* kStamp = "2026-11-09T16:41:20Z";

// Adapter k: factory MAC 02xxxxxxxxxx of its own, read once, then given another MAC.
std::string backup_text(uint32_t k) {
    EfuseDump first = synthetic_image();
    const uint8_t factory[] = {0x02, 0x00, static_cast<uint8_t>(k >> 16), static_cast<uint8_t>(k >> 8),
                               static_cast<uint8_t>(k), 0x01};
    std::copy(std::begin(factory), std::end(factory), first.begin() + 3);
    auto changed = plan_append(first, PlanRequest{fmt::format("0200{:06X}02", k), std::nullopt, false, false});
    if (!changed) throw std::runtime_error(changed.error());
    BackupFile file;
    file.adapter = *make_adapter_info(first, "3000", 0x2020);
    file.first_image = make_stored_image(first, kStamp, "first full read by this app");
    file.last_image = make_stored_image(changed->after_image, kStamp, std::nullopt);
    file.history.push_back(*make_event(first, kStamp, kEventRead, nullptr, std::nullopt));
    file.history.push_back(*make_event(changed->after_image, kStamp, kEventRead, nullptr, std::nullopt));
    return encode_backup(file);
}

// A folder of `count` backup files, made once per count and kept for every benchmark.
std::filesystem::path backups_folder(int64_t count) {
    static std::map<int64_t, std::filesystem::path> made;
    if (auto found = made.find(count); found != made.end()) return found->second;
    auto folder = std::filesystem::temp_directory_path() / fmt::format("kelmora-bench-backups-{}", count);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (uint32_t k = 0; k < count; ++k)
        std::ofstream(folder / fmt::format("0200{:06X}01.rtl8159.json", k), std::ios::binary) << backup_text(k);
    return made[count] = folder;
}

AppState loaded_window(const std::filesystem::path& folder) {
    AppState state;
    state.backup_folder = folder;
    AdapterEntry entry{"{00000000-0000-0000-0000-000000000004}", "Ethernet 4", "", "88C9B34A710E", "", "", "3000"};
    if (auto loaded = load_read_result(state, entry, synthetic_image(), MacAddress{}, 0x2020,
                                       fail(std::string("No backup in this benchmark.")));
        !loaded)
        throw std::runtime_error(loaded.error());
    state.adapters = {entry};
    return state;
}

// A press with the folder listed before: the window's usual case.
void BM_NewUniqueMacPress(benchmark::State& bench) {
    AppState state = loaded_window(backups_folder(bench.range(0)));
    new_unique_mac(state);
    for (auto _ : bench) {
        new_unique_mac(state);
        state.log.clear();
    }
}
BENCHMARK(BM_NewUniqueMacPress)->Arg(1)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_NewUniqueSerialPress(benchmark::State& bench) {
    AppState state = loaded_window(backups_folder(bench.range(0)));
    new_unique_serial(state);
    for (auto _ : bench) {
        new_unique_serial(state);
        state.log.clear();
    }
}
BENCHMARK(BM_NewUniqueSerialPress)->Arg(1)->Arg(5000)->Unit(benchmark::kMillisecond);

// The first press after the window opened, once the worker's listing is there (the buttons are
// disabled until then): it takes the listing over and checks every file's size and time.
void BM_FirstPressAfterStart(benchmark::State& bench) {
    auto folder = backups_folder(bench.range(0));
    for (auto _ : bench) {
        bench.PauseTiming();
        AppState state = loaded_window(folder);
        start_backup_listing(state);
        while (!backup_listing_ready(state)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bench.ResumeTiming();
        new_unique_mac(state);
    }
}
BENCHMARK(BM_FirstPressAfterStart)->Arg(1)->Arg(5000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Every file read: the worker's first listing, and `--plan --mac unique`.
void BM_ListingEveryFile(benchmark::State& bench) {
    auto folder = backups_folder(bench.range(0));
    for (auto _ : bench) {
        BackupListingCache cache;
        benchmark::DoNotOptimize(list_backups(folder, cache));
    }
}
BENCHMARK(BM_ListingEveryFile)->Arg(1)->Arg(5000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
