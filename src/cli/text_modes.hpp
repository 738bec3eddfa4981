#pragma once
#include "cli/command_line.hpp"
#include "image/unique_value.hpp"
#include "platform/os/random_source.hpp"

#include <filesystem>

#include <optional>
#include <ostream>
#include <string>

namespace kelmora {

// The modes that print text and end the process; each returns the exit code.
// unlock_setting: the KELMORA_UNLOCK_PAYLOAD value from the environment, if set.
int run_self_test_mode(const std::optional<std::string>& unlock_setting, std::ostream& out);
int run_preview_mode(const PreviewOptions& options, std::ostream& out);
int run_report_mode(const std::string& dump_path, std::ostream& out, std::ostream& err);
// Where "--mac unique" draws from and which backups it avoids; none: the backups folder.
struct UniqueMacSource {
    std::optional<std::filesystem::path> backup_folder;
    RandomSource random = system_random_bytes;
};
int run_plan_mode(const PlanOptions& options, std::ostream& out, std::ostream& err,
                  const UniqueMacSource& unique = {});
int run_verify_backup_mode(const std::string& path, std::ostream& out, std::ostream& err);
int run_replay_mode(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace kelmora
