#pragma once

#include <chrono>

// Every wait of the link runs against a deadline on the monotonic clock.
using Clock = std::chrono::steady_clock;

// The deadline `ms` from now.
inline Clock::time_point DeadlineIn(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// What is left of a deadline as a poll() time-out: rounded up, so that the
// wait never wakes before the deadline and cuts it short; 0 once it has passed.
inline int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
