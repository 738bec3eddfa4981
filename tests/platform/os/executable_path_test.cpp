#include "platform/os/executable_path.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

TEST(ExecutablePath, FindsTheRunningProgram) {
    auto path = executable_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute()) << path->string();
    EXPECT_EQ(path->stem(), "kelmora_platform_tests") << path->string();
    EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << path->string();
}
