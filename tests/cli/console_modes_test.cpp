// Which modes write to the console that started them.
#include "cli/console_modes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelmora;

TEST(ConsoleModes, OnlyTheTextModesAttach) {
    struct Case {
        std::vector<std::string> args;
        bool attaches;
    };
    const Case cases[] = {
        {{"kelmora", "--self-test"}, true},
        {{"kelmora", "--preview", "dump.bin"}, true},
        {{"kelmora", "--report", "dump.bin"}, true},
        {{"kelmora", "--plan", "dump.bin"}, true},
        {{"kelmora", "--verify-backup", "backup.json"}, true},
        {{"kelmora", "--help"}, true},
        {{"kelmora", "-h"}, true},
        {{"kelmora", "--version"}, true},
        {{"kelmora", "--list"}, true},
        {{"kelmora", "--read", "--simulate"}, true},
        {{"kelmora", "--write", "--mac", "unique"}, true},
        {{"kelmora", "--simulate"}, false},
        {{"kelmora"}, false},
        {{"kelmora", "--out", "x.png"}, false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        EXPECT_EQ(attaches_to_console(parse_command_line(c.args).mode), c.attaches) << line;
    }
}
