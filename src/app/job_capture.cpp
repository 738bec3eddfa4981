#include "app/job_capture.hpp"

#include "app/app_state.hpp"
#include "backup/capture_store.hpp"
#include "device/guard.hpp"
#include "image/sha256.hpp"
#include "planning/plan_document.hpp"

#include <fmt/format.h>

#include <charconv>

namespace kelmora {

namespace {

constexpr std::string_view kFieldProgram = "program_version";
constexpr std::string_view kFieldPlatform = "platform";
constexpr std::string_view kFieldJob = "job";
constexpr std::string_view kFieldGuid = "adapter_guid";
constexpr std::string_view kFieldFriendlyName = "adapter_friendly_name";
constexpr std::string_view kFieldDescription = "adapter_description";
constexpr std::string_view kFieldRunningMac = "adapter_mac";
constexpr std::string_view kFieldPnpId = "adapter_pnp_instance_id";
constexpr std::string_view kFieldSuffix = "adapter_instance_suffix";
constexpr std::string_view kFieldRevision = "adapter_usb_revision";
constexpr std::string_view kFieldImage = "image";
constexpr std::string_view kFieldImageSha = "image_sha256";
constexpr std::string_view kFieldWriteMac = "running_mac";
constexpr std::string_view kFieldPlanSha = "plan_sha256";
constexpr std::string_view kFieldSteps = "steps";
// Per step k (from 1): "step{k}_" followed by one of these; an absent request has no field.
constexpr std::string_view kStepMac = "mac";
constexpr std::string_view kStepSerial = "serial";
constexpr std::string_view kStepFollows = "serial_follows_mac";
constexpr std::string_view kStepNone = "serial_none";
constexpr std::string_view kStepKill = "kill";
constexpr std::string_view kYes = "yes";
constexpr size_t kMaxReplaySteps = 2;

constexpr std::string_view kBadHeader = "The capture's header is damaged: {} is missing or wrong.";
constexpr std::string_view kPlanDiffers =
    "The plan made again from the capture's requests is not the one that was written (plan SHA-256 {}, recorded {}).";

std::string step_field(size_t step, std::string_view name) { return fmt::format("step{}_{}", step, name); }

std::unexpected<std::string> bad_header(std::string_view field) {
    return fail(fmt::format(fmt::runtime(kBadHeader), field));
}

void add_field(Capture& capture, std::string_view name, std::string value) {
    capture.header.emplace_back(std::string(name), std::move(value));
}

Capture job_capture(const Platform& platform, const AdapterEntry& entry, JobKind kind) {
    Capture capture;
    add_field(capture, kFieldProgram, KELMORA_PROGRAM_VERSION);
    add_field(capture, kFieldPlatform, platform.access_name);
    add_field(capture, kFieldJob, std::string(job_kind_name(kind)));
    add_field(capture, kCaptureTimeField, capture_time_text(std::chrono::system_clock::now()));
    add_field(capture, kFieldGuid, entry.guid);
    add_field(capture, kFieldFriendlyName, entry.friendly_name);
    add_field(capture, kFieldDescription, entry.description);
    add_field(capture, kFieldRunningMac, entry.mac);
    add_field(capture, kFieldPnpId, entry.pnp_instance_id);
    add_field(capture, kFieldSuffix, entry.instance_suffix);
    add_field(capture, kFieldRevision, entry.usb_revision);
    return capture;
}

std::string kill_text(std::span<const uint16_t> offsets) {
    std::string text;
    for (uint16_t offset : offsets) text += (text.empty() ? "" : ",") + hex4(offset);
    return text;
}

std::optional<std::vector<uint16_t>> parse_kill(std::string_view text) {
    std::vector<uint16_t> offsets;
    while (!text.empty()) {
        std::string_view part = text.substr(0, text.find(','));
        uint16_t offset = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), offset, 16);
        if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        offsets.push_back(offset);
        text.remove_prefix(std::min(text.size(), part.size() + 1));
    }
    return offsets;
}

void add_step(Capture& capture, size_t number, const PlanRequests& requests) {
    if (requests.mac) add_field(capture, step_field(number, kStepMac), *requests.mac);
    if (requests.serial) add_field(capture, step_field(number, kStepSerial), *requests.serial);
    if (requests.serial_follows_mac) add_field(capture, step_field(number, kStepFollows), std::string(kYes));
    if (requests.serial_none) add_field(capture, step_field(number, kStepNone), std::string(kYes));
    if (!requests.kill.empty()) add_field(capture, step_field(number, kStepKill), kill_text(requests.kill));
}

Result<PlanRequests> read_step(const Capture& capture, size_t number) {
    PlanRequests requests;
    requests.mac = capture_field(capture, step_field(number, kStepMac));
    requests.serial = capture_field(capture, step_field(number, kStepSerial));
    requests.serial_follows_mac = capture_field(capture, step_field(number, kStepFollows)) == kYes;
    requests.serial_none = capture_field(capture, step_field(number, kStepNone)) == kYes;
    auto kill = parse_kill(capture_field(capture, step_field(number, kStepKill)).value_or(""));
    if (!kill) return bad_header(step_field(number, kStepKill));
    requests.kill = std::move(*kill);
    return requests;
}

Result<JobKind> read_job_kind(const Capture& capture) {
    auto name = capture_field(capture, kFieldJob);
    for (JobKind kind : {JobKind::read, JobKind::write, JobKind::confirm})
        if (name == job_kind_name(kind)) return kind;
    return bad_header(kFieldJob);
}

Result<EfuseDump> read_image(const Capture& capture) {
    auto image = parse_hex(capture_field(capture, kFieldImage).value_or(""));
    if (!image || image->size() != kEfuseSize) return bad_header(kFieldImage);
    if (capture_field(capture, kFieldImageSha) != sha256_hex(*image)) return bad_header(kFieldImageSha);
    return *image;
}

// The reviewed steps planned again from the recorded image and requests, as the write job
// itself recomputes each step before writing it.
Result<std::vector<ChangePlan>> read_steps(const Capture& capture, const EfuseDump& image) {
    size_t count = 0;
    auto text = capture_field(capture, kFieldSteps).value_or("");
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count == 0 || count > kMaxReplaySteps)
        return bad_header(kFieldSteps);
    std::vector<ChangePlan> steps;
    EfuseDump current = image;
    for (size_t number = 1; number <= count; ++number) {
        auto requests = read_step(capture, number);
        if (!requests) return fail(requests.error());
        ChangePlan wanted;
        wanted.requests = std::move(*requests);
        auto step = recompute_step(current, wanted);
        if (!step) return fail(step.error());
        current = step->after_image;
        steps.push_back(std::move(*step));
    }
    std::string recorded = capture_field(capture, kFieldPlanSha).value_or("");
    if (std::string now = plan_hash(steps); now != recorded)
        return fail(fmt::format(fmt::runtime(kPlanDiffers), now, recorded));
    return steps;
}

Result<WriteInput> read_write_input(const Capture& capture, const AdapterEntry& entry) {
    auto image = read_image(capture);
    if (!image) return fail(image.error());
    auto mac = MacAddress::parse_text(capture_field(capture, kFieldWriteMac).value_or(""));
    if (!mac) return bad_header(kFieldWriteMac);
    auto steps = read_steps(capture, *image);
    if (!steps) return fail(steps.error());
    WriteInput input;
    input.guid = entry.guid;
    input.entry = entry;
    input.steps = std::move(*steps);
    input.image = std::move(*image);
    input.running_mac = *mac;
    return input;
}

Platform replay_platform(std::shared_ptr<ReplayCursor> cursor) {
    Platform platform;
    platform.access_name = "replay";
    platform.open_adapter_device = [cursor](const std::string&) -> std::expected<Transport, DeviceError> {
        if (auto error = replay_open(*cursor)) return device_fail(*error, DeviceErrorKind::CallFailed);
        return replay_transport(cursor);
    };
    return platform;
}

// The job's message as the replay reports it.
void note_message(ReplayOutcome& outcome, const JobMessage& message) {
    if (const auto* done = std::get_if<ReadDone>(&message)) outcome.read_image = done->image;
    if (const auto* failed = std::get_if<Failed>(&message)) outcome.job_error = failed->error.message;
    if (const auto* written = std::get_if<WriteDone>(&message); written && written->result.failure)
        outcome.job_error = written->result.failure->error.message;
}

Result<JobMessage> run_replayed(const Platform& platform, const ReplayJob& job, const std::filesystem::path& scratch) {
    JobProgress progress{0};
    if (!job.write) return run_read_job(platform, job.entry, progress);
    WriteInput input = *job.write;
    BackupUpdate update = record_read(scratch, input.image, job.entry.usb_revision, kRtl8159Version);
    if (!update.backup) return fail(update.backup.error());
    input.backup = std::move(*update.backup);
    return run_write_job(platform, input, progress);
}

}  // namespace

std::string_view job_kind_name(JobKind kind) {
    switch (kind) {
        case JobKind::read: return "read";
        case JobKind::write: return "write";
        case JobKind::confirm: return "confirm";
    }
    return "read";
}

Capture read_job_capture(const Platform& platform, const AdapterEntry& entry, JobKind kind) {
    return job_capture(platform, entry, kind);
}

Capture write_job_capture(const Platform& platform, const WriteInput& input) {
    Capture capture = job_capture(platform, input.entry, JobKind::write);
    add_field(capture, kFieldImage, hex_compact(input.image));
    add_field(capture, kFieldImageSha, sha256_hex(input.image));
    add_field(capture, kFieldWriteMac, input.running_mac.canonical());
    add_field(capture, kFieldPlanSha, plan_hash(input.steps));
    add_field(capture, kFieldSteps, std::to_string(input.steps.size()));
    for (size_t i = 0; i < input.steps.size(); ++i) add_step(capture, i + 1, input.steps[i].requests);
    return capture;
}

namespace {

std::expected<Transport, DeviceError> recorded_open(std::expected<Transport, DeviceError> transport,
                                                    const std::shared_ptr<CaptureRecorder>& recorder) {
    record_open(*recorder, transport ? std::nullopt : std::optional(transport.error().message));
    if (!transport) return transport;
    return recording_transport(std::move(*transport), recorder);
}

}  // namespace

Platform recording_platform(Platform platform, std::shared_ptr<CaptureRecorder> recorder) {
    platform.open_adapter_device = [open = std::move(platform.open_adapter_device),
                                    recorder](const std::string& guid) { return recorded_open(open(guid), recorder); };
    if (!platform.hold_adapter) return platform;
    platform.hold_adapter = [hold = std::move(platform.hold_adapter),
                             recorder](const std::string& guid) -> std::expected<AdapterHold, DeviceError> {
        auto held = hold(guid);
        if (!held) return held;
        held->open = [open = std::move(held->open), recorder] { return recorded_open(open(), recorder); };
        return held;
    };
    return platform;
}

std::optional<std::string> capture_factory_mac(const AppState& state, JobKind kind, const JobMessage& message) {
    std::optional<MacAddress> mac;
    if (const auto* done = std::get_if<ReadDone>(&message)) mac = factory_mac_of(done->image);
    if (kind == JobKind::write && state.loaded) mac = factory_mac(state.loaded->stream.records);
    if (!mac) return std::nullopt;
    return mac->canonical();
}

void keep_job_capture(AppState& state, JobKind kind, std::span<const uint8_t> capture_file,
                      const std::optional<std::string>& factory_mac) {
    auto saved = save_capture(state.backup_folder, capture_file, job_kind_name(kind), factory_mac);
    if (saved)
        add_log(state, fmt::format("Traffic capture saved: {}", path_text(*saved)));
    else
        add_log(state, fmt::format("The traffic capture could not be saved: {}", saved.error()));
}

Result<ReplayJob> replay_job(const Capture& capture) {
    auto kind = read_job_kind(capture);
    if (!kind) return fail(kind.error());
    ReplayJob job;
    job.kind = *kind;
    job.entry = AdapterEntry{
        .guid = capture_field(capture, kFieldGuid).value_or(""),
        .friendly_name = capture_field(capture, kFieldFriendlyName).value_or(""),
        .description = capture_field(capture, kFieldDescription).value_or(""),
        .mac = capture_field(capture, kFieldRunningMac).value_or(""),
        .pnp_instance_id = capture_field(capture, kFieldPnpId).value_or(""),
        .instance_suffix = capture_field(capture, kFieldSuffix).value_or(""),
        .usb_revision = capture_field(capture, kFieldRevision).value_or(""),
    };
    if (job.kind != JobKind::write) return job;
    auto input = read_write_input(capture, job.entry);
    if (!input) return fail(input.error());
    job.write = std::move(*input);
    return job;
}

Result<ReplayOutcome> replay_capture(const Capture& capture, const std::filesystem::path& scratch_folder) {
    auto job = replay_job(capture);
    if (!job) return fail(job.error());
    auto cursor = std::make_shared<ReplayCursor>(ReplayCursor{capture, 0, std::nullopt});
    auto message = run_replayed(replay_platform(cursor), *job, scratch_folder);
    if (!message) return fail(message.error());
    finish_replay(*cursor);
    ReplayOutcome outcome;
    outcome.matched = cursor->next;
    outcome.diverged = cursor->diverged;
    note_message(outcome, *message);
    // A job stopped by the divergence itself has no outcome of its own to tell.
    if (outcome.diverged && outcome.job_error && outcome.job_error->contains(*outcome.diverged))
        outcome.job_error.reset();
    return outcome;
}

}  // namespace kelmora
