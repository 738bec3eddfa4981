#include "cli/text_modes.hpp"

#include "app/job_capture.hpp"
#include "backup/files.hpp"
#include "image/efuse.hpp"
#include "platform/os/process_id.hpp"

#include <fmt/format.h>

namespace kelmora {

namespace {

// A write replays against a backup of its own, made and removed in the temporary folder.
std::filesystem::path replay_scratch_folder() {
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) temp = ".";
    return temp / fmt::format("kelmora-replay-{}", current_process_id());
}

Result<ReplayOutcome> replay_file(const std::string& path) {
    auto bytes = read_file_bytes(path_from_text(path));
    if (!bytes) return fail(bytes.error());
    auto capture = decode_capture(*bytes);
    if (!capture) return fail(fmt::format("{}: {}", path, capture.error()));
    auto scratch = replay_scratch_folder();
    auto outcome = replay_capture(*capture, scratch);
    (void)remove_folder(scratch);  // only the replay's own throwaway backup is in it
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
        return 1;
    }
    out << fmt::format("REPLAY MATCHED {} requests", outcome->matched) << '\n';
    if (outcome->read_image) out << dump_report(*outcome->read_image) << '\n';
    if (outcome->job_error) out << fmt::format("The recorded job ended with: {}", *outcome->job_error) << '\n';
    return 0;
}

}  // namespace kelmora
