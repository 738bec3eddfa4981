// The system kept awake for a write: on Linux the logind inhibitor's failure is a plain value,
// on Windows the execution state is set for the hold and cleared with its last copy.
#include "platform/os/sleep_hold.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace kelmora;

#ifdef _WIN32

namespace {

// The state in force, read by setting it again: each call answers with the one before it.
EXECUTION_STATE state_in_force() {
    EXECUTION_STATE now = SetThreadExecutionState(ES_CONTINUOUS);
    SetThreadExecutionState(now);
    return now;
}

}  // namespace

TEST(SleepHold, TheExecutionStateIsSetForTheHoldAndClearedAfter) {
    SetThreadExecutionState(ES_CONTINUOUS);
    auto hold = hold_off_sleep("writing");
    ASSERT_TRUE(hold) << hold.error();
    EXPECT_EQ(state_in_force(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    SleepHold copy = *hold;
    hold->reset();
    EXPECT_EQ(state_in_force(), ES_CONTINUOUS | ES_SYSTEM_REQUIRED) << "a copy still holds";
    copy.reset();
    EXPECT_EQ(state_in_force(), ES_CONTINUOUS);
}

#else

// No system bus (a container, a build machine): a message, never a crash or a hang.
TEST(SleepHold, NoSystemBusIsAReasonNotAFailure) {
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string kept = before ? before : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelmora-test-bus", 1);
    auto hold = hold_off_sleep("writing");
    if (before) setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_FALSE(hold);
    EXPECT_EQ(hold.error().rfind("no system bus: ", 0), 0u) << hold.error();
    EXPECT_EQ(hold.error().find('\n'), std::string::npos) << "one line";
}

#endif
