// CPU time of one whole frame of the page on the headless toolkit context: the drawing, the
// editor's planning, notes and cost labels, and the writing-allowed check. The backup file's
// stamp has settled, so the check loads and compares the file in the first frame only and
// then looks at the stamp alone, as every later frame of the window does. The adapter is
// nearly full and its backup holds a long history.
#include "app/frame.hpp"
#include "backup/backup_store.hpp"
#include "image/synthetic_image.hpp"
#include "planning/append_planner.hpp"
#include "planning/plan_document.hpp"
#include "platform/simulated/simulated_platform.hpp"
#include "ui/page.hpp"
#include "ui/widgets.hpp"
#include "app/write_gate.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace kelmora {
namespace {

// Free bytes left when the history stops growing: room for one more MAC step only.
constexpr int kNearlyFull = 30;

struct LongHistory {
    EfuseDump first = synthetic_image();
    EfuseDump last = first;
    std::vector<Event> events;
};

// Alternating MAC changes with a custom serial every tenth step, until the stream is nearly full.
LongHistory long_history() {
    LongHistory history;
    history.events.push_back(*make_event(history.first, "2026-11-09T16:41:20Z", kEventRead, nullptr, std::nullopt));
    for (int step = 1;; ++step) {
        PlanRequest request;
        request.mac = fmt::format("88C9B34A{:04X}", 0x7100 + step % 7);
        if (step % 10 == 0) request.serial = fmt::format("{:015X}", step);
        auto plan = plan_append(history.last, request);
        if (!plan || plan->free_after < kNearlyFull) break;
        std::vector<ChangePlan> steps{*plan};
        history.events.push_back(*make_event(plan->after_image, fmt::format("2026-11-{:02}T10:{:02}:00Z", 10 + step / 60, step % 60),
                                             kEventWrite, &*plan, plan_hash(steps)));
        history.last = plan->after_image;
    }
    return history;
}

struct PageBench {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("kelmora-bench-ui-{}", std::random_device{}());
    std::shared_ptr<SimulatedMachine> machine = std::make_shared<SimulatedMachine>();
    AppState state;
    size_t events = 0;

    PageBench() {
        LongHistory history = long_history();
        events = history.events.size();
        auto adapter = make_adapter_info(history.first, "3104", 0x2020);
        auto created = create_backup(folder, *adapter, make_stored_image(history.first, "2026-11-09T16:41:20Z", "bench"),
                                     make_stored_image(history.last, history.events.back().utc, std::nullopt),
                                     history.events);
        if (!created) throw std::runtime_error(created.error());
        // A loaded adapter's backup file is normally older than a few seconds, as the frames
        // measured here would find it.
        std::filesystem::last_write_time(created->path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        add_simulated_adapter(*machine, history.last, "Ethernet 5");
        state = new_app_state(simulated_platform(machine), steady_clock(), folder, [] {});
        on_window_created(state);
        wait_until_sent(*state.job->channel);
        frame_update(state);
        if (!state.loaded) throw std::runtime_error("the adapter was not loaded");
        // An earlier MAC with another serial setting: the editor plans a switch-back and shows
        // its notes about the pairing of MAC and serial.
        state.mac_boxes[5] = "03";
        state.serial_choice = kChoiceCustom;
        state.custom_serial = "00000000000000A";
        state.custom_entered = true;
    }
    ~PageBench() { std::filesystem::remove_all(folder); }
};

void BM_PageFrame(benchmark::State& bench) {
    PageBench page;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 860);
    io.DeltaTime = 1.0f / 60.0f;
    ui::apply_theme();
    ui::build_fonts(1.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (auto _ : bench) {
        ImGui::NewFrame();
        benchmark::DoNotOptimize(ui::draw_frame(page.state, {}));
        ImGui::Render();
    }
    bench.counters["history_events"] = static_cast<double>(page.events);
    bench.counters["free_bytes"] = static_cast<double>(kNormalStreamEnd - page.state.loaded->stream.end);
    ImGui::DestroyContext();
}
BENCHMARK(BM_PageFrame)->Unit(benchmark::kMicrosecond);

// The writing-allowed check of every frame after the first: the backup file's stamp against the
// one remembered when the file was last found unchanged.
void BM_WritingAllowed_StampOnly(benchmark::State& bench) {
    PageBench page;
    // Loaded and compared once before timing; a stamp not remembered would time a load each time.
    if (!writing_allowed(page.state) || !page.state.loaded->backup_unchanged_at) std::abort();
    for (auto _ : bench) benchmark::DoNotOptimize(writing_allowed(page.state));
}
BENCHMARK(BM_WritingAllowed_StampOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelmora
