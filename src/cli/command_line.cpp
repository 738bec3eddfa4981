#include "cli/command_line.hpp"

#include "image/identity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kelmora {

namespace {

constexpr std::string_view kSelfTest = "--self-test";
constexpr std::string_view kPreview = "--preview";
constexpr std::string_view kReport = "--report";
constexpr std::string_view kPlan = "--plan";
constexpr std::string_view kVerifyBackup = "--verify-backup";
constexpr std::string_view kReplay = "--replay";
constexpr std::string_view kSimulate = "--simulate";
constexpr std::string_view kSize = "--size";
constexpr std::string_view kOut = "--out";
constexpr std::string_view kState = "--state";
constexpr std::string_view kSelect = "--select";
constexpr std::string_view kTab = "--tab";
constexpr std::string_view kMac = "--mac";
constexpr std::string_view kCustom = "--custom";
constexpr std::string_view kBackup = "--backup";
constexpr std::string_view kDetails = "--details";
constexpr std::string_view kDuplicate = "--duplicate";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kHelpShort = "-h";
constexpr std::string_view kVersion = "--version";
constexpr std::string_view kList = "--list";
constexpr std::string_view kRead = "--read";
constexpr std::string_view kWrite = "--write";
constexpr std::string_view kConfirm = "--confirm";
// Every option of every mode; the first ones take the argument after them as their value.
constexpr std::array<std::string_view, 15> kOptionsWithValue = {
    kPreview, kReport, kPlan, kVerifyBackup, kReplay, kSimulate, kSize, kOut, kState, kSelect, kTab, kMac,
    kCustom, kBackup, kConfirm};
constexpr std::array<std::string_view, 9> kFlags = {kSelfTest, kHelp,  kHelpShort, kVersion, kDetails,
                                                    kDuplicate, kList, kRead,      kWrite};
// What each adapter mode accepts besides --simulate.
constexpr std::array<std::string_view, 3> kAdapterModes = {kList, kRead, kWrite};
constexpr std::array<std::string_view, 4> kWriteOptions = {kMac, kSelect, kCustom, kConfirm};
constexpr std::array<std::string_view, 4> kSelections = {"follow", "custom", "zeros", "none"};
constexpr size_t kMacOptionLength = 12;

// A whole decimal floating-point number (optional sign, point and exponent), nothing else.
std::optional<double> parse_decimal(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    bool hex_or_word = std::any_of(text.begin(), text.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E';
    });
    if (hex_or_word) return std::nullopt;  // refuses "inf", "nan" and hex forms strtod would take
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

void read_size(const std::vector<std::string>& args, PreviewOptions& preview) {
    auto size = option_value(args, kSize);
    if (!size) return;
    auto x = size->find('x');
    if (x == std::string::npos) return;
    auto width = parse_decimal(size->substr(0, x));
    auto height = parse_decimal(size->substr(x + 1));
    if (!width || !height) return;
    preview.width = *width;
    preview.height = *height;
}

PreviewOptions read_preview(const std::vector<std::string>& args) {
    PreviewOptions preview;
    preview.dump_path = option_value(args, kPreview).value_or("");
    read_size(args, preview);
    if (auto out = option_value(args, kOut)) preview.out = *out;
    if (auto state = option_value(args, kState)) preview.state = *state;
    preview.select = option_value(args, kSelect);
    if (auto tab = option_value(args, kTab)) preview.tab = *tab;
    if (auto mac = option_value(args, kMac); mac && mac->size() == kMacOptionLength) {
        std::array<std::string, 6> boxes;
        for (size_t i = 0; i < boxes.size(); ++i) boxes[i] = mac->substr(2 * i, 2);
        preview.mac_boxes = boxes;
    }
    if (auto custom = option_value(args, kCustom)) preview.custom = hex_filter(*custom, kSerialDigits);
    preview.backup = option_value(args, kBackup);
    preview.details = has_argument(args, kDetails);
    preview.duplicate = has_argument(args, kDuplicate);
    return preview;
}

template <class Options>
bool listed(const Options& options, std::string_view argument) {
    return std::find(options.begin(), options.end(), argument) != options.end();
}

bool is_option(std::string_view argument) { return listed(kOptionsWithValue, argument) || listed(kFlags, argument); }

// Whether args[i] takes the next argument as its value. In the adapter modes --simulate's dump
// is optional, so an option right after it is that option.
bool takes_value(const std::vector<std::string>& args, size_t i) {
    if (!listed(kOptionsWithValue, args[i])) return false;
    return args[i] != kSimulate || i + 1 == args.size() || !is_option(args[i + 1]);
}

// The arguments of an adapter mode that are no option nor an option's value, and those that look
// like an option but are none, in order.
struct LooseArguments {
    std::vector<std::string> positional, unknown;
};
LooseArguments loose_arguments(const std::vector<std::string>& args) {
    LooseArguments loose;
    for (size_t i = 1; i < args.size(); ++i) {
        if (takes_value(args, i)) {
            ++i;
        } else if (!args[i].starts_with('-')) {
            loose.positional.push_back(args[i]);
        } else if (!is_option(args[i])) {
            loose.unknown.push_back(args[i]);
        }
    }
    return loose;
}

bool is_hex_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The first reason the arguments of an adapter mode cannot be used; none when they can. A mode
// that may write takes nothing it does not understand.
std::optional<std::string> adapter_usage_error(const std::vector<std::string>& args, std::string_view mode) {
    auto modes = std::count_if(kAdapterModes.begin(), kAdapterModes.end(), [&](auto m) { return has_argument(args, m); });
    if (modes > 1) return "Give only one of --list, --read and --write.";
    auto [positional, unknown] = loose_arguments(args);
    if (!unknown.empty()) return fmt::format("Unknown option {} (kelmora --help lists the options).", unknown.front());
    for (auto flag : kFlags)
        if (has_argument(args, flag) && !listed(kAdapterModes, flag)) return fmt::format("{} is no option of {}.", flag, mode);
    for (auto option : kOptionsWithValue) {
        if (!has_argument(args, option) || option == kSimulate) continue;
        if (mode != kWrite || !listed(kWriteOptions, option)) return fmt::format("{} is no option of {}.", option, mode);
        if (!option_value(args, option)) return fmt::format("{} needs a value.", option);
    }
    if (mode == kList && !positional.empty()) return fmt::format("--list takes no ADAPTER: {}", positional.front());
    if (positional.size() > 1) return fmt::format("Name one ADAPTER only: {} {}", positional[0], positional[1]);
    if (mode != kWrite) return std::nullopt;

    auto mac = option_value(args, kMac), select = option_value(args, kSelect), custom = option_value(args, kCustom);
    auto confirm = option_value(args, kConfirm);
    if (!mac && !select) return "--write needs a CHANGE: --mac MAC, --select follow|custom|zeros|none, or both.";
    if (select && !listed(kSelections, *select)) return fmt::format("unknown selection {}", *select);
    if (custom && select != "custom") return "--custom is only used with --select custom";
    if (select == "custom" && !custom) return "--select custom needs --custom SERIAL";
    if (confirm && (confirm->size() != kConfirmDigits || !is_hex_text(*confirm)))
        return fmt::format("--confirm needs the {} hex digits that the run without it printed.", kConfirmDigits);
    if (confirm && mac == kUniqueMacValue)
        return "--mac unique draws a new MAC at every run: confirm the command the run without --confirm printed, "
               "which names the MAC it drew.";
    return std::nullopt;
}

// --simulate's dump, where another option may follow it directly: "--simulate --list" means the
// built-in image, not a dump file named "--list".
std::optional<std::string> simulate_dump_before_option(const std::vector<std::string>& args) {
    auto dump = option_value(args, kSimulate);
    if (dump && is_option(*dump)) return std::nullopt;
    return dump;
}

AdapterOptions read_adapter_options(const std::vector<std::string>& args, std::string_view mode) {
    AdapterOptions options;
    auto positional = loose_arguments(args).positional;
    if (!positional.empty()) options.adapter = positional.front();
    options.mac = option_value(args, kMac);
    options.select = option_value(args, kSelect);
    options.custom = option_value(args, kCustom);
    options.confirm = option_value(args, kConfirm);
    if (!args.empty()) options.program = args.front();
    options.simulate = has_argument(args, kSimulate);
    options.simulate_dump = simulate_dump_before_option(args);
    options.usage_error = adapter_usage_error(args, mode);
    return options;
}

}  // namespace

bool has_argument(const std::vector<std::string>& args, std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view name) {
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    if (has_argument(args, kSelfTest)) {
        line.mode = RunMode::SelfTest;
    } else if (has_argument(args, kHelp) || has_argument(args, kHelpShort)) {
        line.mode = RunMode::Help;
    } else if (has_argument(args, kVersion)) {
        line.mode = RunMode::Version;
    } else if (has_argument(args, kPreview)) {
        line.mode = RunMode::Preview;
        line.preview = read_preview(args);
    } else if (has_argument(args, kReport)) {
        line.mode = RunMode::Report;
        line.file = option_value(args, kReport).value_or("");
    } else if (has_argument(args, kPlan)) {
        line.mode = RunMode::Plan;
        line.plan = {option_value(args, kPlan).value_or(""), option_value(args, kMac), option_value(args, kSelect),
                     option_value(args, kCustom)};
    } else if (has_argument(args, kVerifyBackup)) {
        line.mode = RunMode::VerifyBackup;
        line.file = option_value(args, kVerifyBackup).value_or("");
    } else if (has_argument(args, kReplay)) {
        line.mode = RunMode::Replay;
        line.file = option_value(args, kReplay).value_or("");
    } else if (auto mode = std::find_if(kAdapterModes.begin(), kAdapterModes.end(),
                                        [&](auto m) { return has_argument(args, m); });
               mode != kAdapterModes.end()) {
        line.mode = *mode == kList ? RunMode::List : *mode == kRead ? RunMode::Read : RunMode::Write;
        line.adapter = read_adapter_options(args, *mode);
        line.simulate_dump = line.adapter.simulate_dump;
    } else if (has_argument(args, kSimulate)) {
        line.mode = RunMode::Simulate;
        line.simulate_dump = option_value(args, kSimulate);
    }
    return line;
}

std::vector<std::string> unknown_options(const std::vector<std::string>& args) {
    std::vector<std::string> unknown;
    for (size_t i = 1; i < args.size(); ++i) {
        if (listed(kOptionsWithValue, args[i])) {
            ++i;
        } else if (args[i].starts_with('-') && !listed(kFlags, args[i])) {
            unknown.push_back(args[i]);
        }
    }
    return unknown;
}

std::string unknown_option_line(std::string_view argument) {
    return "Unknown option " + std::string(argument) + " ignored (kelmora --help lists the options).";
}


}  // namespace kelmora
