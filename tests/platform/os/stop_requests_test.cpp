// Ctrl+C and its kind held back while a text mode writes.
#include "platform/os/stop_requests.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>

using namespace kelmora;

TEST(StopRequests, HeldSignalsAreNotedAndNeverReachAJobsThread) {
    hold_stop_requests();
    EXPECT_FALSE(stop_requested());
    // Unheld, each of these would end the test program here.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ASSERT_EQ(raise(signal), 0);
    EXPECT_TRUE(stop_requested());

    struct Blocked { int interrupt = 0, terminate = 0, hang_up = 0, quit = 0; } blocked;
    std::thread job;
    start_without_stop_signals([&] {
        job = std::thread([&] {
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            blocked = {sigismember(&mask, SIGINT), sigismember(&mask, SIGTERM), sigismember(&mask, SIGHUP),
                       sigismember(&mask, SIGQUIT)};
        });
    });
    job.join();
    EXPECT_EQ(blocked.interrupt + blocked.terminate + blocked.hang_up + blocked.quit, 4);
    sigset_t own;
    pthread_sigmask(SIG_SETMASK, nullptr, &own);
    EXPECT_FALSE(sigismember(&own, SIGINT)) << "the waiting thread still takes them";
}

// Caught but not held, each ends the process at once, by that very signal, as before anything
// caught it; also after a write held them and let them go again.
TEST(StopRequests, UnheldSignalsEndTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        EXPECT_EXIT(
            {
                hold_stop_requests(false);
                raise(signal);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "")
            << strsignal(signal);
        EXPECT_EXIT(
            {
                hold_stop_requests(true);
                raise(signal);
                hold_stop_requests(false);
                raise(signal);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "")
            << strsignal(signal) << " after a write held it";
    }
}
#endif
