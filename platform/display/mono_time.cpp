/*
 * Reads a system clock as a single count of whole microseconds.
 */
#include "platform/display/mono_time.h"

namespace velantis {

MonoTime clock_now(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    // Nanoseconds are cut, not rounded: 2 s and 1999 ns give 2000001.
    return static_cast<MonoTime>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

MonoTime monotonic_now() { return clock_now(CLOCK_MONOTONIC); }

}  // namespace velantis
