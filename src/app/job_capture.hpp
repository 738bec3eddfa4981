#pragma once
#include "app/jobs.hpp"
#include "device/capture.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

struct AppState;

std::string_view job_kind_name(JobKind kind);  // "read", "write", "confirm"

// What a capture's header says about the job: the program, how the adapter was reached, the
// adapter, the job, and for a write everything needed to run it again.
Capture read_job_capture(const Platform& platform, const AdapterEntry& entry, JobKind kind);
Capture write_job_capture(const Platform& platform, const WriteInput& input);

// The same platform, with every device it opens recorded into the recorder.
Platform recording_platform(Platform platform, std::shared_ptr<CaptureRecorder> recorder);

// The factory MAC that names a job's capture, taken from the image the job read, or for a write
// from the image it was planned on, whatever became of the backup. Unknown only when a read or
// confirmation ended before it had an image. Asked before the message changes the state.
std::optional<std::string> capture_factory_mac(const AppState& state, JobKind kind, const JobMessage& message);

// Saves a finished job's capture beside the backups and names it in the log; a capture that
// cannot be saved is a log line, never a failed job.
void keep_job_capture(AppState& state, JobKind kind, std::span<const uint8_t> capture_file,
                      const std::optional<std::string>& factory_mac);

// The job a capture holds, rebuilt from its header.
struct ReplayJob {
    JobKind kind = JobKind::read;
    AdapterEntry entry;
    std::optional<WriteInput> write;  // a write's input, its backup still to be made
};
Result<ReplayJob> replay_job(const Capture& capture);

// How a replay went: the requests it matched, or where it diverged, and what the job ended with.
struct ReplayOutcome {
    size_t matched = 0;
    std::optional<std::string> diverged;
    std::optional<EfuseDump> read_image;    // a read or confirm job's dump
    std::optional<std::string> job_error;   // the job's own failure, which the recording may hold
};

// Runs the recorded job through today's code against the recording. A write gets a fresh backup
// of its recorded image in the scratch folder, so the whole write job runs as it did.
Result<ReplayOutcome> replay_capture(const Capture& capture, const std::filesystem::path& scratch_folder);

}  // namespace kelmora
