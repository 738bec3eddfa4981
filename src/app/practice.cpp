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

// The simulated adapter the page has loaded; the first one when none is.
std::shared_ptr<SimulatedDevice> loaded_device(const Practice& practice, const AppState& state) {
    if (state.loaded)
        for (const auto& device : practice.devices) {
            std::scoped_lock lock(device->lock);
            if (device->entry.guid == state.loaded->entry.guid) return device;
        }
    return practice.devices.front();
}

// Whether the write that just ended went to the adapter the failure is armed on.
bool went_to(const ArmedFailure& armed, const AppState& state) {
    if (!state.loaded) return false;
    std::scoped_lock lock(armed.device->lock);
    return armed.device->entry.guid == state.loaded->entry.guid;
}

// A write that ended well waits for the replug, or has been confirmed by it already.
bool completed_write(const AppState& state) { return state.replug || (state.outcome && state.outcome->ok); }

std::string missed_failure_text(const ArmedFailure& armed, bool to_armed_adapter, bool completed) {
    if (!to_armed_adapter)
        return fmt::format("Simulation: the write was not to {}, where the failure at dword {} is armed; it stays armed "
                           "for that adapter's next write.",
                           armed.adapter, armed.dword);
    if (!completed)
        return fmt::format("Simulation: the write stopped before it reached dword {}, so the failure did not fire; it "
                           "stays armed for the next write.",
                           armed.dword);
    return fmt::format("Simulation: the write did not reach dword {}, so nothing failed; the failure stays armed for "
                       "the next write.",
                       armed.dword);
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

void remove_practice_folder(const Practice& practice) {
    std::error_code ignored;  // a folder that cannot go stays in the temporary folder the system cleans
    std::filesystem::remove_all(practice.backup_folder, ignored);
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
    if (practice.armed) {
        // One failure at a time: the one armed before is taken off its adapter.
        std::scoped_lock lock(practice.armed->device->lock);
        practice.armed->device->model->reply_hook = nullptr;
    }
    std::shared_ptr<SimulatedDevice> chosen = loaded_device(practice, state);
    auto& device = *chosen;
    auto progress = std::make_shared<FailureProgress>();
    std::unique_lock lock(device.lock);
    practice.armed = ArmedFailure{.dword = index, .device = chosen, .adapter = device.friendly_name,
                                  .progress = progress, .writes_ended = state.writes_ended};
    uint16_t program_word = static_cast<uint16_t>(kCommandProgram | index);
    // Runs under the device's lock for every request: arms the lost acknowledgement for the one
    // program command of that dword, and disarms it for everything after.
    device.model->reply_hook = [progress, program_word](SimulatedAdapter& model, uint32_t oid,
                                                        std::span<const uint8_t> payload) -> std::optional<Result<Bytes>> {
        bool program = !progress->fired && oid == kOidRegisterWrite && payload.size() >= kPacketHeaderSize + 2 &&
                       le16(payload, 0) == kRegDd04 && (le16(payload, kPacketHeaderSize) & kCommandMask) == kCommandProgram;
        bool target = program && le16(payload, kPacketHeaderSize) == program_word;
        model.ack_lost = target;
        if (target) progress->fired = true;
        return std::nullopt;
    };
    lock.unlock();
    add_log(state, fmt::format("Simulation: the next write of dword {} to {} will fail after programming it.", index,
                               practice.armed->adapter));
}

std::string practice_dword_hint(AppState& state) {
    static const std::vector<ChangePlan> kNoSteps;
    const std::vector<ChangePlan>* steps = &kNoSteps;
    if (state.review) {
        steps = &state.review->steps;
    } else if (const auto& proposal = remembered_editor_change(state)) {
        steps = &proposal->steps;
    }
    std::set<uint16_t> written;
    for (const auto& step : *steps)
        for (const auto& dword : step.dwords) written.insert(dword.index);
    if (written.empty()) return {};
    return fmt::format("this change writes {} {}", written.size() == 1 ? "dword" : "dwords", fmt::join(written, ", "));
}

void practice_watch_armed_failure(Practice& practice, AppState& state) {
    if (!practice.armed || practice.armed->writes_ended == state.writes_ended) return;
    ArmedFailure& armed = *practice.armed;
    armed.writes_ended = state.writes_ended;
    bool fired = false;
    {
        std::scoped_lock lock(armed.device->lock);
        fired = armed.progress->fired;
    }
    if (fired) {
        practice.armed.reset();
        return;
    }
    add_log(state, missed_failure_text(armed, went_to(armed, state), completed_write(state)));
}

}  // namespace kelmora
