#include "tests/support/monotonic_clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace velantis::testing {

namespace {

// The last stretch before a target time is waited out busily: the kernel wakes a sleeper up to a
// few tens of microseconds late.
constexpr Micros kBusyWaitUs = 300;

timespec timespec_of(Micros t) {
    return timespec{static_cast<time_t>(t / 1'000'000), static_cast<long>((t % 1'000'000) * 1000)};
}

}  // namespace

Micros now_us() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Micros>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

Micros sleep_until_us(Micros target) {
    if (target - now_us() > kBusyWaitUs) {
        const timespec wake = timespec_of(target - kBusyWaitUs);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
    }
    Micros now = now_us();
    while (now < target) now = now_us();
    return now;
}

std::optional<Micros> poll_until(const std::function<bool()>& condition, std::chrono::microseconds timeout,
                                 std::chrono::microseconds pause) {
    const Micros deadline = now_us() + to_us(timeout);
    for (;;) {
        const bool holds = condition();
        const Micros now = now_us();
        if (holds) return now;
        if (now >= deadline) return std::nullopt;
        const timespec wait = timespec_of(std::min(to_us(pause), deadline - now));
        ::nanosleep(&wait, nullptr);
    }
}

Micros server_ms_start_us(std::uint32_t server_ms, Micros near_us) {
    const Micros near_ms = near_us >= 0 ? near_us / 1000 : -((-near_us + 999) / 1000);
    // The difference in 32-bit arithmetic survives the wrap of the server's count.
    const auto offset = static_cast<std::int32_t>(server_ms - static_cast<std::uint32_t>(near_ms));
    return (near_ms + offset) * 1000;
}

}  // namespace velantis::testing
