#pragma once
#include <chrono>
#include <functional>

namespace kelmora {

using MonotonicTime = std::chrono::steady_clock::time_point;

// The source of "now" for the poll timer; tests drive it by hand instead of sleeping.
using Clock = std::function<MonotonicTime()>;

inline Clock steady_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace kelmora
