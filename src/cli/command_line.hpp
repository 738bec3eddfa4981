#pragma once
#include "preview/preview_options.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

enum class RunMode { SelfTest, Help, Version, Preview, Report, Plan, VerifyBackup, Replay, Simulate, Window };

// "--mac unique": a MAC drawn for the dump's adapter instead of a given one.
constexpr std::string_view kUniqueMacValue = "unique";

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
    std::string file;  // the file of --report, --verify-backup or --replay
    std::optional<std::string> simulate_dump;  // --simulate's dump; none: the built-in synthetic image
};

// Arguments as given, program path first. Options match whole arguments, case-sensitively.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The value of the first occurrence of an option; absent when it is the last argument.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view name);
bool has_argument(const std::vector<std::string>& args, std::string_view name);

// The arguments starting with "-" that are no option of any mode, in order. The value after an
// option that takes one is never counted, whatever it looks like.
std::vector<std::string> unknown_options(const std::vector<std::string>& args);
// The window's log line for one of them: window mode ignores it, but a typo should show.
std::string unknown_option_line(std::string_view argument);

}  // namespace kelmora
