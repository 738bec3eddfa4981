#pragma once
#include "preview/preview_options.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

enum class RunMode { SelfTest, Preview, Report, Plan, VerifyBackup, Simulate, Window };

struct PlanOptions {
    std::string dump_path;
    std::optional<std::string> mac;
    std::optional<std::string> select;
    std::optional<std::string> custom;
};

struct CommandLine {
    RunMode mode = RunMode::Window;
    PreviewOptions preview;
    PlanOptions plan;
    std::string file;  // the file of --report or --verify-backup
    std::optional<std::string> simulate_dump;  // --simulate's dump; none: the built-in synthetic image
};

// Arguments as given, program path first. Options match whole arguments, case-sensitively.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The value of the first occurrence of an option; absent when it is the last argument.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view name);
bool has_argument(const std::vector<std::string>& args, std::string_view name);

}  // namespace kelmora
