#include "platform/os/stop_requests.hpp"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace kelmora {

namespace {

// Set from a signal handler, so it must be lock-free.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32

BOOL WINAPI note_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    requested.store(true);
    return TRUE;
}

#else

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void note_signal(int) { requested.store(true); }

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

#endif

}  // namespace

#ifdef _WIN32

void hold_stop_requests() { SetConsoleCtrlHandler(note_console_event, TRUE); }

void start_without_stop_signals(const std::function<void()>& start) { start(); }

#else

void hold_stop_requests() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

void start_without_stop_signals(const std::function<void()>& start) {
    // A new thread inherits the mask of the thread that starts it.
    sigset_t blocked = stop_signal_set(), before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    start();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

#endif

bool stop_requested() { return requested.load(); }

}  // namespace kelmora
