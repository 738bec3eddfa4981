// What the write journal adds to a write: saved before the first program command (a temporary
// file, flushed, renamed over, its folder flushed) and, once the result is recorded, read again
// to be sure it is this write's and removed. Measured alone and inside a whole write on the
// simulated adapter, in a folder on the disk the build is on (a memory file system would make
// the flushes free). The journal must add at most 20 ms to a write.
#include "app/jobs.hpp"
#include "backup/backup_store.hpp"
#include "backup/write_journal.hpp"
#include "image/synthetic_image.hpp"
#include "planning/plan_document.hpp"
#include "platform/os/process_id.hpp"
#include "platform/simulated/simulated_platform.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

// A folder of this run's own beside the benchmark, removed when it ends.
struct BenchFolder {
    fs::path path = fs::current_path() / fmt::format("bench-write-journal-{}", current_process_id());
    BenchFolder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

ChangePlan append_mac(const EfuseDump& image, const char* mac) {
    auto plan = plan_append(image, PlanRequest{mac, std::nullopt, false, false});
    if (!plan) throw std::runtime_error(plan.error());
    return std::move(*plan);
}

// One step (a new MAC) or two (a new MAC, then another).
std::vector<ChangePlan> change_of(size_t steps) {
    std::vector<ChangePlan> plans{append_mac(synthetic_image(), "88C9B34A710F")};
    if (steps == 2) plans.push_back(append_mac(plans[0].after_image, "88C9B34A7110"));
    return plans;
}

void BM_JournalOfAWrite(benchmark::State& state) {
    BenchFolder folder;
    std::vector<ChangePlan> steps = change_of(static_cast<size_t>(state.range(0)));
    std::string hash = plan_hash(steps);
    fs::path path = journal_path(folder.path, "88C9B34A710E");
    for (auto _ : state) {
        auto journal = make_journal(JournalAdapter{}, synthetic_image(), steps, hash);
        if (!journal || !save_journal(path, *journal)) throw std::runtime_error("journal not saved");
        auto again = load_journal(path);
        if (!again || !*again || !remove_journal(path)) throw std::runtime_error("journal not removed");
    }
}
BENCHMARK(BM_JournalOfAWrite)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A whole one-step write on the simulated adapter, the journal's save included; its removal
// (by the interface thread, after the result) is the load and remove above.
void BM_WriteOnSimulatedAdapter(benchmark::State& state) {
    BenchFolder folder;
    std::vector<ChangePlan> steps = change_of(1);
    for (auto _ : state) {
        state.PauseTiming();
        auto machine = std::make_shared<SimulatedMachine>();
        add_simulated_adapter(*machine, synthetic_image(), "Ethernet 4");
        Platform platform = simulated_platform(machine);
        AdapterEntry entry = platform.list_adapters()->front();
        auto backup = record_read(folder.path, synthetic_image(), entry.usb_revision, 0x2020).backup;
        if (!backup) throw std::runtime_error(backup.error());
        WriteInput input{entry.guid, steps, synthetic_image(), *MacAddress::parse_text(entry.mac), *backup, entry,
                         std::nullopt};
        JobProgress progress{0};
        state.ResumeTiming();
        JobMessage message = run_write_job(platform, input, progress);
        state.PauseTiming();
        if (!std::holds_alternative<WriteDone>(message)) throw std::runtime_error("the write did not complete");
        fs::remove_all(folder.path);
        fs::create_directories(folder.path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteOnSimulatedAdapter)->Unit(benchmark::kMillisecond);

}  // namespace
