#include "cli/command_line.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {
// Puts the program name first, where parse_command_line expects it, so the tables hold only what a
// user would type.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kelmora");
    return parse_command_line(args);
}
}  // namespace

TEST(CommandLine, ModeSelection) {
    struct Case { std::vector<std::string> args; RunMode mode; };
    const Case cases[] = {
        {{}, RunMode::Window},
        {{"--self-test", "--preview", "dump.bin"}, RunMode::SelfTest},
        {{"--preview", "dump.bin", "--self-test"}, RunMode::SelfTest},
        {{"--report", "x", "--preview", "d"}, RunMode::Preview},
        {{"--report", "x"}, RunMode::Report},
        {{"--plan", "x", "--report", "y"}, RunMode::Report},
        {{"--plan", "x"}, RunMode::Plan},
        {{"--verify-backup", "x"}, RunMode::VerifyBackup},
        {{"--simulate"}, RunMode::Simulate},
        {{"--simulate", "dump.bin", "--report", "x"}, RunMode::Report},
        {{"--simulate", "--self-test"}, RunMode::SelfTest},
        {{"--help"}, RunMode::Help},
        {{"-h"}, RunMode::Help},
        {{"--version"}, RunMode::Version},
        {{"--report", "x", "--version", "--help"}, RunMode::Help},
        {{"--preview", "d", "--version"}, RunMode::Version},
        {{"--help", "--self-test"}, RunMode::SelfTest},  // the self-test ignores every other option
        {{"--Help"}, RunMode::Window},
        {{"-help"}, RunMode::Window},
        {{"--Self-Test"}, RunMode::Window},    // case-sensitive
        {{"--self-test=1"}, RunMode::Window},  // whole arguments only
        {{"--out", "x", "--size", "1x1"}, RunMode::Window},
        {{"--list"}, RunMode::List},
        {{"--simulate", "--read"}, RunMode::Read},
        {{"--write", "--mac", "unique", "--simulate", "dump.bin"}, RunMode::Write},
        {{"--report", "x", "--write"}, RunMode::Report},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.args).mode, c.mode) << ::testing::PrintToString(c.args);
}

TEST(CommandLine, UnknownOptions) {
    struct Case { std::vector<std::string> args; std::vector<std::string> unknown; };
    // A word that does not start with a dash is never reported, so after the misspelt --sise its
    // 900x700 passes silently, while a lone dash is listed. In the --mac case, -x and --nonsense
    // are taken as values of the options before them.
    const Case cases[] = {
        {{}, {}},
        {{"--simulate", "--self-test", "--details", "-h", "--help", "--version"}, {}},
        {{"--verison"}, {"--verison"}},
        {{"--sise", "900x700", "--simulate", "dump.bin", "-"}, {"--sise", "-"}},
        {{"dump.bin", "--Simulate"}, {"--Simulate"}},
        // A value is never an option, whatever it looks like; an option's last copy has none.
        {{"--mac", "-x", "--out", "--nonsense", "--tab"}, {}},
        {{"--state", "review", "--select=zeros"}, {"--select=zeros"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-kelmora");  // the program path is never an option
        EXPECT_EQ(unknown_options(args), c.unknown) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(unknown_option_line("--verison"), "Unknown option --verison ignored (kelmora --help lists the options).");
}

TEST(CommandLine, SimulateTakesAnOptionalDump) {
    EXPECT_EQ(parse({"--simulate"}).simulate_dump, std::nullopt);
    EXPECT_EQ(parse({"--simulate", "dump.bin"}).simulate_dump, "dump.bin");
}

TEST(CommandLine, OptionValues) {
    // The first --out is followed by another option's name, which still counts as its value, and
    // --tab ends the list with nothing after it.
    std::vector<std::string> args{"kelmora", "--out", "--preview", "--out", "second", "--tab"};
    EXPECT_EQ(option_value(args, "--out"), "--preview");  // verbatim, first occurrence
    EXPECT_EQ(option_value(args, "--tab"), std::nullopt);  // last argument: absent
    EXPECT_EQ(option_value(args, "--state"), std::nullopt);
}

TEST(CommandLine, PreviewDefaultsAndValues) {
    // With nothing after --preview the dump path is empty, not an error, and every other setting
    // shows its default.
    auto line = parse({"--preview"});
    EXPECT_EQ(line.preview.dump_path, "");
    EXPECT_EQ(line.preview.out, "preview.png");
    EXPECT_EQ(line.preview.state, "choose");
    EXPECT_EQ(line.preview.tab, "safe");
    EXPECT_FALSE(line.preview.select);

    // The closing --out has no value, so the output name stays at its default. The custom text
    // keeps only hex digits, in upper case: 12-ab-zz-34 loses its dashes and both z's and becomes
    // 12AB34.
    line = parse({"--preview", "d.bin", "--mac", "88C9B34A710E", "--custom", "12-ab-zz-34", "--out"});
    EXPECT_EQ(line.preview.dump_path, "d.bin");
    EXPECT_EQ(line.preview.out, "preview.png");
    // Must stop the test when there are no boxes, since the next lines read through the optional.
    ASSERT_TRUE(line.preview.mac_boxes);
    EXPECT_EQ((*line.preview.mac_boxes)[0], "88");
    EXPECT_EQ((*line.preview.mac_boxes)[5], "0E");
    EXPECT_EQ(line.preview.custom, "12AB34");
    // Ten digits instead of twelve fill five pairs, not six, so no boxes are set at all.
    EXPECT_FALSE(parse({"--preview", "d", "--mac", "88C9B34A71"}).preview.mac_boxes);
    EXPECT_FALSE(line.preview.details);
    EXPECT_TRUE(parse({"--preview", "d", "--details"}).preview.details);
}

TEST(CommandLine, SizeRules) {
    struct Case { const char* value; double width, height; };
    // Both halves must be numbers or both fall back to 1100 and 0: 900x loses its good width as
    // well. 800x600x2 splits into 800 and 600x2, and the second is no number. Signs, fractions and
    // exponents are accepted, so 1.5e3x2E2 gives 1500 by 200, and a negative height is passed on
    // as it is.
    const Case cases[] = {
        {"900x700", 900, 700}, {"900x", 1100, 0},      {"abc", 1100, 0},        {"900x-5", 900, -5},
        {"1.5e3x2E2", 1500, 200}, {"+800x600.5", 800, 600.5}, {"800x600x2", 1100, 0}, {"x600", 1100, 0},
        {"0x10x20", 1100, 0},  // the first "x" splits: "0" and "10x20"
    };
    for (const auto& c : cases) {
        auto line = parse({"--preview", "d", "--size", c.value});
        EXPECT_EQ(line.preview.width, c.width) << c.value;
        EXPECT_EQ(line.preview.height, c.height) << c.value;
    }
}

TEST(CommandLine, PreviewChoiceReasons) {
    struct Case { std::vector<std::string> args; std::optional<std::string> reason; };
    // No reason means that every choice is known. The names are case-sensitive, so Review and Safe
    // are refused although review and safe exist.
    const Case cases[] = {
        {{"--state", "review", "--select", "none", "--tab", "advanced"}, std::nullopt},
        {{"--state", "Review"}, "unknown state Review"},
        {{"--select", "zero"}, "unknown selection zero"},
        {{"--tab", "Safe"}, "unknown tab Safe"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), {"--preview", "d"});
        EXPECT_EQ(check_preview_choices(parse(args).preview), c.reason) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, AdapterModesTakeOnlyTheirOwnArguments) {
    struct Case { std::vector<std::string> args; std::optional<std::string> adapter, error; };
    const Case cases[] = {
        {{"--list"}, std::nullopt, std::nullopt},
        {{"--read", "usb:2-1.3"}, "usb:2-1.3", std::nullopt},
        {{"--write", "--mac", "88C9B34A710F", "{A}", "--confirm", "0123456789ABCDEF"}, "{A}", std::nullopt},
        {{"--simulate", "--write", "--select", "none"}, std::nullopt, std::nullopt},
        {{"--list", "{A}"}, "{A}", "--list takes no ADAPTER: {A}"},
        {{"--read", "{A}", "{B}"}, "{A}", "Name one ADAPTER only: {A} {B}"},
        {{"--read", "--write"}, std::nullopt, "Give only one of --list, --read and --write."},
        {{"--read", "--mac", "88C9B34A710F"}, std::nullopt, "--mac is no option of --read."},
        {{"--list", "--details"}, std::nullopt, "--details is no option of --list."},
        {{"--write", "--mca", "x"}, "x", "Unknown option --mca (kelmora --help lists the options)."},
        {{"--write"}, std::nullopt, "--write needs a CHANGE: --mac MAC, --select follow|custom|zeros|none, or both."},
        {{"--write", "--select", "mac"}, std::nullopt, "unknown selection mac"},
        {{"--write", "--select", "custom"}, std::nullopt, "--select custom needs --custom SERIAL"},
        {{"--write", "--mac", "88C9B34A710F", "--custom", "ABC"}, std::nullopt,
         "--custom is only used with --select custom"},
        {{"--write", "--mac", "88C9B34A710F", "--confirm"}, std::nullopt, "--confirm needs a value."},
        {{"--write", "--mac", "88C9B34A710F", "--confirm", "0123456789abcde"}, std::nullopt,
         "--confirm needs the 16 hex digits that the run without it printed."},
        {{"--write", "--mac", "88C9B34A710F", "--confirm", "0123456789abcdeg"}, std::nullopt,
         "--confirm needs the 16 hex digits that the run without it printed."},
        {{"--write", "--mac", "unique", "--confirm", "0123456789abcdef"}, std::nullopt,
         "--mac unique draws a new MAC at every run: confirm the command the run without --confirm printed, which "
         "names the MAC it drew."},
    };
    for (const auto& c : cases) {
        CommandLine line = parse(c.args);
        EXPECT_EQ(line.adapter.adapter, c.adapter) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.adapter.usage_error, c.error) << ::testing::PrintToString(c.args);
    }
    CommandLine simulated = parse({"--simulate", "--list"});
    EXPECT_TRUE(simulated.adapter.simulate);
    EXPECT_EQ(simulated.simulate_dump, std::nullopt) << "an option right after --simulate is no dump";
    EXPECT_EQ(parse({"--read", "--simulate", "dump.bin"}).simulate_dump, "dump.bin");
}
