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

// Read and set from a signal handler, so they must be lock-free.
std::atomic<bool> held_now{false};
std::atomic<bool> requested{false};
std::atomic<bool> caught{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef _WIN32

// FALSE passes the event on to the next handler, the system's, which ends the process.
BOOL WINAPI note_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (!held_now.load()) return FALSE;
    requested.store(true);
    return TRUE;
}

void catch_stop_requests() { SetConsoleCtrlHandler(note_console_event, TRUE); }

#else

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void end_as_uncaught(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);  // blocked while this handler runs; delivered, with its default action, on return
}

void note_signal(int signal) {
    if (!held_now.load()) return end_as_uncaught(signal);
    requested.store(true);
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

void catch_stop_requests() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) {
        // One ignored by whoever started the program (nohup) stays ignored.
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        if (before.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
}

#endif

}  // namespace

void hold_stop_requests(bool held) {
    held_now.store(held);
    if (!caught.exchange(true)) catch_stop_requests();
}

#ifdef _WIN32

void start_without_stop_signals(const std::function<void()>& start) { start(); }

#else

void start_without_stop_signals(const std::function<void()>& start) {
    // A new thread inherits the mask of the thread that starts it; this thread gets its own back
    // also when `start` throws.
    struct MaskBack {
        sigset_t before;
        ~MaskBack() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    } mask_back{};
    sigset_t blocked = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &blocked, &mask_back.before);
    start();
}

#endif

bool stop_requested() { return requested.load(); }

}  // namespace kelmora
