#include "cli/text_modes.hpp"

#include "app/job_capture.hpp"
#include "backup/capture_store.hpp"
#include "backup/files.hpp"
#include "image/efuse.hpp"
#include "platform/os/process_id.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

constexpr std::string_view kJobEndedWith = "The recorded job ended with: {}";
constexpr std::string_view kReplayedJobEndedWith = "The replayed job ended with: {}";

// A write replays against a backup of its own, made and removed in the temporary folder.
std::filesystem::path replay_scratch_folder() {
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) temp = ".";
    return temp / fmt::format("kelmora-replay-{}", current_process_id());
}

Result<ReplayOutcome> replay_file(const std::string& path_argument) {
    auto path = path_from_text(path_argument);
    auto capture = read_capture_file(path);
    if (!capture) return fail(capture.error());
    auto scratch = replay_scratch_folder();
    if (auto made = make_scratch_folder(scratch); !made) return fail(made.error());
    auto outcome = replay_capture(*capture, scratch);
    remove_scratch_folder(scratch);
    if (!outcome) return fail(fmt::format("{}: {}", path_text(path), outcome.error()));
    return outcome;
}

}  // namespace

int run_replay_mode(const std::string& path, std::ostream& out, std::ostream& err) {
    auto outcome = replay_file(path);
    if (!outcome) {
        err << outcome.error() << '\n';
        return 1;
    }
    if (outcome->diverged) {
        out << *outcome->diverged << '\n';
        // Why the job stopped asking, which the recording alone does not say.
        if (outcome->job_error) out << fmt::format(fmt::runtime(kReplayedJobEndedWith), *outcome->job_error) << '\n';
        return 1;
    }
    out << fmt::format("REPLAY MATCHED {} requests", outcome->matched) << '\n';
    if (outcome->read_image) out << dump_report(*outcome->read_image) << '\n';
    if (outcome->job_error) out << fmt::format(fmt::runtime(kJobEndedWith), *outcome->job_error) << '\n';
    return 0;
}

}  // namespace kelmora
