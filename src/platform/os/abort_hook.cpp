#include "platform/os/abort_hook.hpp"

#include <atomic>
#include <csignal>

namespace kelmora {

namespace {

std::atomic<AbortHook> installed{nullptr};

// abort() raises the signal on the thread that called it, so the hook runs there, as a call
// from abort() would.
void before_abort(int signal) {
    if (AbortHook hook = installed.exchange(nullptr)) hook();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void run_before_abort(AbortHook hook) {
    installed.store(hook);
    std::signal(SIGABRT, hook ? before_abort : SIG_DFL);
}

}  // namespace kelmora
