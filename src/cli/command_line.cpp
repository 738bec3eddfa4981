#include "cli/command_line.hpp"

#include "image/identity.hpp"

#include <algorithm>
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
// Every option of every mode; the first ones take the argument after them as their value.
constexpr std::array<std::string_view, 14> kOptionsWithValue = {
    kPreview, kReport, kPlan, kVerifyBackup, kReplay, kSimulate, kSize, kOut, kState, kSelect, kTab, kMac,
    kCustom, kBackup};
constexpr std::array<std::string_view, 6> kFlags = {kSelfTest, kHelp, kHelpShort, kVersion, kDetails, kDuplicate};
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
    } else if (has_argument(args, kSimulate)) {
        line.mode = RunMode::Simulate;
        line.simulate_dump = option_value(args, kSimulate);
    }
    return line;
}

std::vector<std::string> unknown_options(const std::vector<std::string>& args) {
    auto listed = [](const auto& options, const std::string& argument) {
        return std::find(options.begin(), options.end(), argument) != options.end();
    };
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
