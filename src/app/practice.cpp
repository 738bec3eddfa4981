#include "app/practice.hpp"

#include "app/editor.hpp"
#include "app/frame.hpp"

#include "backup/files.hpp"
#include "device/guard.hpp"
#include "image/hex.hpp"
#include "image/synthetic_image.hpp"
#include "planning/append_planner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <set>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kelmora {

namespace {

Result<EfuseDump> practice_image(const std::optional<std::string>& dump_path) {
    if (!dump_path) return synthetic_image();
    auto bytes = read_file_bytes(path_from_text(*dump_path));
    if (!bytes) return fail(bytes.error());
    if (bytes->size() != kEfuseSize)
        return fail(fmt::format("{}: a complete 4096-byte RTL8159 eFuse dump is required, this file has {} bytes.",
                                *dump_path, bytes->size()));
    auto stream = parse_stream(*bytes);
    if (!stream) return fail(stream.error());
    return *bytes;
}

// The adapter's image with its MAC's last byte moved on by `step`, so each added adapter has a
// MAC, a serial and an interface of its own.
Result<EfuseDump> image_with_other_mac(const EfuseDump& image, unsigned step) {
    auto stream = parse_stream(image);
    if (!stream) return fail(stream.error());
    auto mac = MacAddress::parse_text(identity_of(stream->records).mac);
    if (!mac) return fail(mac.error());
    mac->bytes[5] = static_cast<uint8_t>(mac->bytes[5] + 0x10 * step);
    PlanRequest request;
    request.mac = mac->canonical();
    auto plan = plan_append(image, request);
    if (!plan) return fail(plan.error());
    return plan->after_image;
}

// Another simulated adapter holding the image, named by its place in the row of adapters.
void plug_in(Practice& practice, AppState& state, const EfuseDump& image, std::string_view how) {
    std::string name = fmt::format("Ethernet {} (simulated)", practice.devices.size() + 1);
    add_log(state, fmt::format("Simulation: {} was plugged in{}.", name, how));
    practice.devices.push_back(add_simulated_adapter(*practice.machine, image, std::move(name)));
}

}  // namespace

std::filesystem::path practice_backup_folder() {
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) temp = "/tmp";
#ifdef _WIN32
    long pid = _getpid();
#else
    long pid = getpid();
#endif
    return temp / fmt::format("kelmora-practice-{}", pid);
}

Result<Practice> start_practice(const std::optional<std::string>& dump_path, const UnlockPayload& unlock) {
    auto image = practice_image(dump_path);
    if (!image) return fail(image.error());
    Practice practice;
    practice.machine = std::make_shared<SimulatedMachine>();
    practice.machine->unlock_payload = unlock;
    practice.devices.push_back(add_simulated_adapter(*practice.machine, *image, std::string(kPracticeFriendlyName)));
    practice.backup_folder = practice_backup_folder();
    return practice;
}

AppState practice_app_state(const Practice& practice, RedrawRequest redraw) {
    AppState state = new_app_state(simulated_platform(practice.machine), steady_clock(), practice.backup_folder,
                                   std::move(redraw));
    add_log(state, fmt::format("Practice mode: simulated adapters; backups go to {}", practice.backup_folder.string()));
    return state;
}

void practice_unplug(Practice& practice, AppState& state) {
    if (!practice_plugged(practice)) return;
    unplug(*practice.devices.front());
    add_log(state, "Simulation: the adapter was unplugged.");
}

void practice_plug_back(Practice& practice, AppState& state) {
    if (practice_plugged(practice)) return;
    plug_in(*practice.machine, *practice.devices.front());
    add_log(state, "Simulation: the adapter was plugged back in.");
}

void practice_replug_by_hand(Practice& practice, AppState& state, std::chrono::steady_clock::duration waited) {
    constexpr auto kPlugBackAfter = kPollPeriod + std::chrono::seconds(1);
    if (waited < kPlugBackAfter) {
        practice_unplug(practice, state);
    } else {
        practice_plug_back(practice, state);
    }
}

bool practice_plugged(const Practice& practice) {
    std::scoped_lock lock(practice.devices.front()->lock);
    return practice.devices.front()->plugged;
}

void practice_add_adapter(Practice& practice, AppState& state) {
    auto image = image_with_other_mac(simulated_image(*practice.devices.front()),
                                      static_cast<unsigned>(practice.devices.size()));
    if (!image) {
        state.error = image.error();
        return;
    }
    plug_in(practice, state, *image, "");
}

void practice_add_duplicate(Practice& practice, AppState& state) {
    plug_in(practice, state, simulated_image(*practice.devices.front()), " with the same MAC and serial as the first");
}

void practice_fail_next_write(Practice& practice, AppState& state) {
    std::string_view text = practice.fail_dword;
    unsigned index = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || index >= kDwordCount) {
        state.error = fmt::format("Simulation: enter a dword index from 0 to {}.", kDwordCount - 1);
        return;
    }
    auto& device = *practice.devices.front();
    auto progress = std::make_shared<FailureProgress>();
    practice.armed = ArmedFailure{.dword = index, .progress = progress};
    uint16_t program_word = static_cast<uint16_t>(kCommandProgram | index);
    std::scoped_lock lock(device.lock);
    // Runs under the device's lock for every request: arms the lost acknowledgement for the one
    // program command of that dword, and disarms it for everything after.
    device.model->reply_hook = [progress, program_word](SimulatedAdapter& model, uint32_t oid,
                                                        std::span<const uint8_t> payload) -> std::optional<Result<Bytes>> {
        bool program = !progress->fired && oid == kOidRegisterWrite && payload.size() >= kPacketHeaderSize + 2 &&
                       le16(payload, 0) == kRegDd04 && (le16(payload, kPacketHeaderSize) & kCommandMask) == kCommandProgram;
        bool target = program && le16(payload, kPacketHeaderSize) == program_word;
        model.ack_lost = target;
        if (target) progress->fired = true;
        if (program && !target) progress->other_programmed = true;
        return std::nullopt;
    };
    add_log(state, fmt::format("Simulation: the next write of dword {} will fail after programming it.", index));
}

std::string practice_dword_hint(const AppState& state) {
    std::vector<ChangePlan> steps;
    if (state.review) {
        steps = state.review->steps;
    } else if (auto proposal = plan_editor_change(state)) {
        steps = std::move(proposal->steps);
    }
    std::set<uint16_t> written;
    for (const auto& step : steps)
        for (const auto& dword : step.dwords) written.insert(dword.index);
    if (written.empty()) return {};
    return fmt::format("this change writes {} {}", written.size() == 1 ? "dword" : "dwords", fmt::join(written, ", "));
}

void practice_watch_armed_failure(Practice& practice, AppState& state) {
    // A write's result is taken in before its job is cleared, so "no job" means it has ended.
    if (!practice.armed || state.job) return;
    bool missed = false;
    {
        std::scoped_lock lock(practice.devices.front()->lock);
        FailureProgress& progress = *practice.armed->progress;
        if (progress.fired) {
            practice.armed.reset();
            return;
        }
        missed = std::exchange(progress.other_programmed, false);
    }
    if (!missed) return;
    add_log(state, fmt::format("Simulation: the write did not reach dword {}, so nothing failed; the failure stays "
                               "armed for the next write.",
                               practice.armed->dword));
}

}  // namespace kelmora
