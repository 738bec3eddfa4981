#pragma once
#include "preview/preview_options.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

enum class RunMode {
    SelfTest, Help, Version, Preview, Report, Plan, VerifyBackup, Replay, List, Read, Write, Simulate, Window
};

// "--mac unique": a MAC drawn for the dump's adapter instead of a given one.
constexpr std::string_view kUniqueMacValue = "unique";

struct PlanOptions {
    std::string dump_path;
    std::optional<std::string> mac;
    std::optional<std::string> select;
    std::optional<std::string> custom;
};

// --list, --read [ADAPTER] and --write [ADAPTER] CHANGE [--confirm HASH], on the machine's
// adapters or, with --simulate [DUMP], on a simulated one.
struct AdapterOptions {
    std::optional<std::string> adapter;  // as --list prints it in its second column
    std::optional<std::string> mac;      // 12 hex digits in any usual form, or "unique"
    std::optional<std::string> select;   // follow, custom, zeros or none
    std::optional<std::string> custom;
    std::optional<std::string> confirm;  // 16 hex digits
    std::string program = "kelmora";     // as it was started, for the command a dry run prints
    bool simulate = false;
    std::optional<std::string> simulate_dump;
    std::optional<std::string> usage_error;  // the arguments cannot be used as given
};

// The 16 hex digits of the plan hash that --confirm names.
constexpr size_t kConfirmDigits = 16;

struct CommandLine {
    RunMode mode = RunMode::Window;
    PreviewOptions preview;
    PlanOptions plan;
    AdapterOptions adapter;
    std::string file;  // the file of --report, --verify-backup or --replay
    std::optional<std::string> simulate_dump;  // --simulate's dump; none: the built-in synthetic image
    // Used for --simulate (a mode of its own, or with --list, --read or --write).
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
