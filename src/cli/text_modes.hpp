#pragma once
#include "cli/command_line.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace kelmora {

// The modes that print text and end the process; each returns the exit code.
// unlock_setting: the KELMORA_UNLOCK_PAYLOAD value from the environment, if set.
int run_self_test_mode(const std::optional<std::string>& unlock_setting, std::ostream& out);
int run_preview_mode(const PreviewOptions& options, std::ostream& out);
int run_report_mode(const std::string& dump_path, std::ostream& out, std::ostream& err);
int run_plan_mode(const PlanOptions& options, std::ostream& out, std::ostream& err);
int run_verify_backup_mode(const std::string& path, std::ostream& out, std::ostream& err);
int run_replay_mode(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace kelmora
