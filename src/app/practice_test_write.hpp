#pragma once
#include "app/app_state.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// A test switch for what must never cut a write (a signal, a lost display, the session's end):
// with KELMORA_TEST_SLOW_WRITE=MAC the practice window writes that MAC by itself once the first
// adapter is read, each program command held back by kSlowProgramDelay, and its folder is kept
// at the end so that a test can read what the write recorded.
constexpr std::string_view kSlowWriteVariable = "KELMORA_TEST_SLOW_WRITE";
constexpr auto kSlowProgramDelay = std::chrono::milliseconds(1500);

struct TestWrite {
    std::string mac;
    bool started = false;
};

// Slows the program commands of the state's jobs; none without a MAC.
std::optional<TestWrite> start_test_write_switch(AppState& state, std::optional<std::string> mac);

// Once per frame: starts the write as soon as the adapter is read and nothing runs.
void drive_test_write(TestWrite& write, AppState& state);

}  // namespace kelmora
