// Moments and spans of time: microseconds on CLOCK_MONOTONIC, the clock the
// display systems stamp events and refreshes with.
#pragma once

#include <time.h>

#include <cstdint>

namespace velantis {

using MonoTime = std::int64_t;

// The current time on the monotonic clock, in microseconds.
MonoTime monotonic_now();
// The current time on another of the system's clocks (a compositor that
// reports on CLOCK_MONOTONIC_RAW), in microseconds.
MonoTime clock_now(clockid_t clock);

}  // namespace velantis
