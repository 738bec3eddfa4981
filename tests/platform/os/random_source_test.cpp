// The system's random source: it fills what it is given, and two draws differ.
#include "platform/os/random_source.hpp"

#include <gtest/gtest.h>

#include <array>

using namespace kelmora;

TEST(SystemRandomBytes, TwoDrawsDiffer) {
    std::array<uint8_t, 32> first{}, second{};
    ASSERT_TRUE(system_random_bytes(first));
    ASSERT_TRUE(system_random_bytes(second));
    EXPECT_NE(first, second);  // equal by chance once in 2^256 draws
}
