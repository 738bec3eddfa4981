#pragma once
#include "backup/backup_store.hpp"
#include "device/capture.hpp"
#include "device/efuse_program.hpp"
#include "planning/append_planner.hpp"
#include "device/proto.hpp"
#include "platform/platform.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelmora {

struct AppState;

enum class JobKind : uint8_t { read, write, confirm };

struct ReadDone {
    AdapterEntry entry;
    EfuseDump image;              // both passes were equal
    RegisterSnapshot snapshot;    // the identification snapshot: running MAC and chip version
    WriteCounts write_counts;     // of the dump
    uint8_t captured_e85b = 0;
    std::optional<Result<SystemIdentity>> system_identity;  // where the platform reports one
};

struct WriteDone {
    ExecutionResult result;  // at least one completed step; a later one may have failed
};

struct Failed {
    DeviceError error;
};

using JobMessage = std::variant<ReadDone, WriteDone, Failed>;

// How a job ended, for a caller that has no window to show it: the error it stopped with, and
// whether a write wrote at least one step before that.
struct JobEnd {
    JobKind kind = JobKind::read;
    std::optional<DeviceError> stop;
    bool wrote = false;
};
JobEnd job_end(JobKind kind, const JobMessage& message);

// Carries the single message of one job from its thread to the interface thread. Both sides
// hold it, so a message sent after the window has gone is simply dropped with it.
struct JobChannel {
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<JobMessage> message;
    std::optional<Bytes> capture;  // the job's traffic as a capture file, when the platform records it
};

// Dwords read so far by the job's current dump (1..2048); written by the job only.
using JobProgress = std::atomic<uint32_t>;

// Asks the window for a frame; called from job threads, so it must be thread-safe.
using RedrawRequest = std::function<void()>;

// The running job as the interface thread sees it.
struct JobSlot {
    JobKind kind = JobKind::read;
    AdapterEntry entry;  // the adapter a read or confirm job reads
    std::shared_ptr<JobChannel> channel;
    std::shared_ptr<JobProgress> progress;
};

// Everything a write job needs, copied when it starts.
struct WriteInput {
    std::string guid;
    std::vector<ChangePlan> steps;
    EfuseDump image;                  // the image the steps were planned from
    MacAddress running_mac;           // as the last read found it
    LoadedBackup backup;
    AdapterEntry entry;               // as listed when it was read, with the device number it was read at
    // What the system said of the adapter when it was read, where the platform reports it: the
    // write checks that it still says the same.
    std::optional<SystemIdentity> system_identity;
};

constexpr std::string_view kPassesDiffer =
    "The adapter's storage read back differently twice ({} bytes differ). Nothing was saved or written.";
constexpr std::string_view kAdapterChanged =
    "The adapter changed since it was read. Nothing was written. Restart the tool and try again.";
constexpr std::string_view kBackupChanged = "The backup file changed or is damaged. Nothing was written.";
constexpr std::string_view kNothingWritten = "Nothing was written.";
constexpr std::string_view kNotTheReadDevice =
    "The adapter at {} was plugged in again since it was read. Nothing was written. Read the adapter again.";
constexpr std::string_view kSystemIdentityChanged =
    "The system now reports another adapter than the one that was read ({}). Nothing was written.";
constexpr std::string_view kIdentityNowDisagrees = "{} Nothing was written.";
constexpr std::string_view kDetachFailed =
    "The network driver could not be taken off the adapter ({}), so nothing was written.";
constexpr std::string_view kJournalNotSaved =
    "The write journal could not be saved ({}), so nothing was written.";
constexpr std::string_view kJournalInTheWay =
    "A write journal of an earlier write is still at {}; read the adapter again so it is accounted for. Nothing was "
    "written.";
constexpr std::string_view kReattachFailed =
    " The network driver could not be given the adapter back ({}); plug the adapter in again to bring its network "
    "interface back.";

// The job bodies; they run on the job's own thread and touch nothing but their inputs.
JobMessage run_read_job(const Platform& platform, const AdapterEntry& entry, JobProgress& progress);
JobMessage run_write_job(const Platform& platform, const WriteInput& input, JobProgress& progress);

// Start a job on a thread of its own; the slot's kind is what the interface does with the result.
JobSlot spawn_read_job(const Platform& platform, const AdapterEntry& entry, JobKind kind, RedrawRequest redraw);
JobSlot spawn_write_job(const Platform& platform, WriteInput input, RedrawRequest redraw);

// Starts a read or confirm job for the entry (no-op while a job runs).
void start_job(AppState& state, const AdapterEntry& entry, JobKind kind);

// The message if it has arrived; never blocks.
std::optional<JobMessage> try_receive(JobChannel& channel);
// The job's capture once its message has arrived, taken once.
std::optional<Bytes> take_capture(JobChannel& channel);
// Blocks until the message has arrived and leaves it for try_receive; for callers that have
// nothing else to do meanwhile.
void wait_until_sent(JobChannel& channel);
// The same, for at most `timeout`; true when the message has arrived.
bool wait_until_sent_for(JobChannel& channel, std::chrono::milliseconds timeout);

}  // namespace kelmora
