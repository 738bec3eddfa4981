#include "app/jobs.hpp"

#include "app/app_state.hpp"
#include "app/identity_check.hpp"
#include "app/job_capture.hpp"
#include "backup/write_journal.hpp"
#include "device/efuse_read.hpp"
#include "planning/plan_document.hpp"
#include "platform/os/stop_requests.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>

namespace kelmora {

namespace {

Failed failed(std::string message, DeviceErrorKind kind = DeviceErrorKind::Plain) {
    return Failed{DeviceError{std::move(message), kind}};
}

Progress progress_into(JobProgress& progress) {
    return [&progress](uint32_t count) { progress.store(count, std::memory_order_relaxed); };
}

// One device per step, closed when it goes out of scope.
DeviceResult<ControlDevice> open_device(const Platform& platform, const AdapterHold& hold, DeviceMode mode) {
    auto transport = hold.open();
    if (!transport) return std::unexpected(transport.error());
    return make_control_device(std::move(*transport), mode, platform.unlock_payload);
}

DeviceResult<RegisterSnapshot> identify(const Platform& platform, const AdapterHold& hold) {
    auto device = open_device(platform, hold, DeviceMode::StateOnly);
    if (!device) return std::unexpected(device.error());
    return take_snapshot(*device);
}

DeviceResult<DumpResult> dump(const Platform& platform, const AdapterHold& hold, const MacAddress& mac,
                              JobProgress& progress) {
    auto device = open_device(platform, hold, DeviceMode::Dump);
    if (!device) return std::unexpected(device.error());
    return read_dump(*device, mac, progress_into(progress));
}

// The steps of a write before its first program command, in this order: the hold keeps every
// other program off the adapter; the identity is checked while the network driver still
// reports the permanent MAC; only then is the driver taken off the adapter.

std::optional<Failed> check_same_device(const AdapterHold& hold, const WriteInput& input) {
    if (hold.device_number == input.entry.device_number) return std::nullopt;
    return failed(fmt::format(fmt::runtime(kNotTheReadDevice), input.guid));
}

std::optional<Failed> check_unchanged_storage(const Platform& platform, const AdapterHold& hold,
                                              const WriteInput& input, JobProgress& progress) {
    auto fresh = dump(platform, hold, input.running_mac, progress);
    if (!fresh) return Failed{fresh.error()};
    if (!fresh->passes_equal || fresh->first_image != input.image) return failed(std::string(kAdapterChanged));
    if (!backup_unchanged(input.backup, input.image)) return failed(std::string(kBackupChanged));
    return std::nullopt;
}

std::string system_difference(const SystemIdentity& read, const SystemIdentity& now) {
    return fmt::format("USB serial {}, permanent MAC {}; when read: USB serial {}, permanent MAC {}",
                       now.usb_serial.value_or("none"), now.permanent_mac.value_or("none"),
                       read.usb_serial.value_or("none"), read.permanent_mac.value_or("none"));
}

// The same three-way agreement the read was allowed to write on, asked again, and the system's
// view must be the one the read found.
std::optional<Failed> check_identity_again(const Platform& platform, const WriteInput& input) {
    if (!platform.system_identity) return std::nullopt;
    auto now = platform.system_identity(input.guid);
    auto stream = parse_stream(input.image);
    if (!stream) return failed(fmt::format(fmt::runtime(kIdentityNowDisagrees), stream.error()));
    if (auto disagreement = identity_disagreement(identity_of(stream->records), input.running_mac, now))
        return failed(fmt::format(fmt::runtime(kIdentityNowDisagrees), *disagreement));
    const SystemIdentity& read = input.system_identity.value_or(SystemIdentity{});
    if (now->usb_serial != read.usb_serial || now->permanent_mac != read.permanent_mac)
        return failed(fmt::format(fmt::runtime(kSystemIdentityChanged), system_difference(read, *now)));
    return std::nullopt;
}

Result<Reattach> detach_network_driver(const AdapterHold& hold) {
    if (!hold.detach_network_driver) return Reattach{[]() -> Status { return {}; }};
    auto reattach = hold.detach_network_driver();
    if (!reattach) return fail(fmt::format(fmt::runtime(kDetachFailed), reattach.error()));
    return reattach;
}

// A write that ended without a replug leaves the adapter where the network driver cannot see
// it; giving it back is part of the result, and so is saying when that failed.
void give_back_network_driver(const Reattach& reattach, ExecutionResult& result) {
    auto given = reattach();
    if (!given && result.failure)
        result.failure->error.message += fmt::format(fmt::runtime(kReattachFailed), given.error());
}

// The journal is the one record of the write that no end of the process can lose, so the
// write starts only once it is on the disk. It goes beside the backup the write checked, and
// records the hash of the steps as the review hashed them for the backup's events. One already
// there belongs to a write not yet accounted for and is never replaced.
std::optional<Failed> save_write_journal(const WriteInput& input) {
    auto journal = make_journal(JournalAdapter{{}, input.entry.guid, input.entry.pnp_instance_id,
                                               input.entry.instance_suffix},
                                input.image, input.steps, plan_hash(input.steps));
    if (!journal) return failed(fmt::format(fmt::runtime(kJournalNotSaved), journal.error()));
    auto path = journal_path(input.backup.path.parent_path(), journal->adapter.factory_mac);
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found)
        return failed(fmt::format(fmt::runtime(kJournalInTheWay), path_text(path)));
    if (auto saved = save_journal(path, *journal); !saved)
        return failed(fmt::format(fmt::runtime(kJournalNotSaved), saved.error()));
    return std::nullopt;
}

// A write refused after the driver was taken off gives it back, and says when that failed.
Failed give_back_after_refusal(const Reattach& reattach, Failed refusal) {
    if (auto given = reattach(); !given)
        refusal.error.message += fmt::format(fmt::runtime(kReattachFailed), given.error());
    return refusal;
}

void send(JobChannel& channel, JobMessage message, std::optional<Bytes> capture = std::nullopt) {
    {
        std::scoped_lock channel_lock(channel.lock);
        channel.message = std::move(message);
        channel.capture = std::move(capture);
    }
    channel.arrived.notify_all();
}

// A job must end with a message even if something unforeseen throws on its thread. A write
// that stopped that way may have programmed something, so it must not be retried. Whatever the
// job sent and got back until then goes with the message when its traffic was recorded.
void run_and_send(const std::function<JobMessage(const Platform&)>& work, const Platform& platform,
                  std::optional<Capture> header, DeviceErrorKind unexpected_kind,
                  const std::shared_ptr<JobChannel>& channel, const RedrawRequest& redraw) {
    std::shared_ptr<CaptureRecorder> recorder;
    if (header) recorder = std::make_shared<CaptureRecorder>(CaptureRecorder{std::move(header->header), {}});
    JobMessage message = failed(std::string(kNothingWritten));
    try {
        message = work(recorder ? recording_platform(platform, recorder) : platform);
    } catch (const std::exception& e) {
        message = failed(fmt::format("The job stopped unexpectedly: {}", e.what()), unexpected_kind);
    }
    send(*channel, std::move(message), recorder ? std::optional(take_recorded_capture(*recorder)) : std::nullopt);
    if (redraw) redraw();
}

// A job that cannot get a thread still ends with its one message.
void start_detached(std::function<void()> body, JobChannel& channel) {
    try {
        start_without_stop_signals([&] { std::thread(std::move(body)).detach(); });
    } catch (const std::system_error& e) {
        send(channel, failed(fmt::format("The job could not be started: {}", e.what())));
    }
}

JobSlot new_slot(JobKind kind) {
    return JobSlot{kind, {}, std::make_shared<JobChannel>(), std::make_shared<JobProgress>(0)};
}

}  // namespace

JobMessage run_read_job(const Platform& platform, const AdapterEntry& entry, JobProgress& progress) {
    auto hold = hold_adapter(platform, entry.guid);
    if (!hold) return Failed{hold.error()};
    auto snapshot = identify(platform, *hold);
    if (!snapshot) return Failed{snapshot.error()};
    auto result = dump(platform, *hold, MacAddress{snapshot->mac}, progress);
    if (!result) return Failed{result.error()};
    if (!result->passes_equal) return failed(fmt::format(fmt::runtime(kPassesDiffer), result->differing_bytes));
    ReadDone done{entry, std::move(result->first_image), *snapshot, std::move(result->write_counts),
                  result->captured_e85b, std::nullopt};
    done.entry.device_number = hold->device_number;
    if (platform.system_identity) done.system_identity = platform.system_identity(entry.guid);
    return done;
}

JobMessage run_write_job(const Platform& platform, const WriteInput& input, JobProgress& progress) {
    auto hold = hold_adapter(platform, input.guid);
    if (!hold) return Failed{hold.error()};
    if (auto refused = check_same_device(*hold, input)) return *refused;
    if (auto refused = check_unchanged_storage(platform, *hold, input, progress)) return *refused;
    if (auto refused = check_identity_again(platform, input)) return *refused;
    auto reattach = detach_network_driver(*hold);
    if (!reattach) return failed(reattach.error());
    if (auto refused = save_write_journal(input)) return give_back_after_refusal(*reattach, std::move(*refused));
    progress.store(0, std::memory_order_relaxed);
    DeviceAccess access{[&hold](const std::string&) { return hold->open(); }, platform.unlock_payload};
    ExecutionResult result =
        execute_plans(access, input.guid, input.steps, input.image, input.running_mac, progress_into(progress));
    bool complete = !result.failure && result.completed.size() == input.steps.size();
    if (!complete) give_back_network_driver(*reattach, result);
    if (!result.completed.empty()) return WriteDone{std::move(result)};
    if (result.failure) return Failed{result.failure->error};
    return failed(std::string(kNothingWritten));
}

JobSlot spawn_read_job(const Platform& platform, const AdapterEntry& entry, JobKind kind, RedrawRequest redraw) {
    JobSlot slot = new_slot(kind);
    std::optional<Capture> header;
    if (platform.capture_traffic) header = read_job_capture(platform, entry, kind);
    start_detached([platform, entry, header = std::move(header), channel = slot.channel, progress = slot.progress,
                    redraw = std::move(redraw)] {
        run_and_send([&](const Platform& job_platform) { return run_read_job(job_platform, entry, *progress); },
                     platform, header, DeviceErrorKind::Plain, channel, redraw);
    }, *slot.channel);
    return slot;
}

JobSlot spawn_write_job(const Platform& platform, WriteInput input, RedrawRequest redraw) {
    JobSlot slot = new_slot(JobKind::write);
    std::optional<Capture> header;
    if (platform.capture_traffic) header = write_job_capture(platform, input);
    start_detached([platform, input = std::move(input), header = std::move(header), channel = slot.channel,
                    progress = slot.progress, redraw = std::move(redraw)] {
        run_and_send([&](const Platform& job_platform) { return run_write_job(job_platform, input, *progress); },
                     platform, header, DeviceErrorKind::NeverRetry, channel, redraw);
    }, *slot.channel);
    return slot;
}

std::optional<JobMessage> try_receive(JobChannel& channel) {
    std::scoped_lock channel_lock(channel.lock);
    std::optional<JobMessage> message = std::move(channel.message);
    channel.message.reset();
    return message;
}

std::optional<Bytes> take_capture(JobChannel& channel) {
    std::scoped_lock channel_lock(channel.lock);
    std::optional<Bytes> capture = std::move(channel.capture);
    channel.capture.reset();
    return capture;
}

void wait_until_sent(JobChannel& channel) {
    std::unique_lock channel_lock(channel.lock);
    channel.arrived.wait(channel_lock, [&] { return channel.message.has_value(); });
}

bool wait_until_sent_for(JobChannel& channel, std::chrono::milliseconds timeout) {
    std::unique_lock channel_lock(channel.lock);
    return channel.arrived.wait_for(channel_lock, timeout, [&] { return channel.message.has_value(); });
}

JobEnd job_end(JobKind kind, const JobMessage& message) {
    JobEnd end{kind, std::nullopt, false};
    if (const auto* failed = std::get_if<Failed>(&message)) end.stop = failed->error;
    if (const auto* written = std::get_if<WriteDone>(&message)) {
        end.wrote = true;
        if (written->result.failure) end.stop = written->result.failure->error;
    }
    return end;
}

void start_job(AppState& state, const AdapterEntry& entry, JobKind kind) {
    if (state.job) return;
    add_log(state, fmt::format("Reading {} ...", entry.friendly_name));
    state.job = spawn_read_job(state.platform, entry, kind, state.request_redraw);
    state.job->entry = entry;
    state.failed_read.reset();
    state.error.reset();
    state.notice.reset();
}

}  // namespace kelmora
