#pragma once
#include "app/command_line.hpp"

#include <ostream>

namespace kelmora {

// The modes that print text and end the process; each returns the exit code.
int run_self_test_mode(std::ostream& out);
int run_preview_mode(const PreviewOptions& options, std::ostream& out);
int run_report_mode(const std::string& dump_path, std::ostream& out, std::ostream& err);
int run_plan_mode(const PlanOptions& options, std::ostream& out, std::ostream& err);
int run_verify_backup_mode(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace kelmora
