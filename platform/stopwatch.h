// A stopwatch that accumulates running time between Start and Stop. It never
// reads a clock itself: every operation takes the current time, in
// microseconds on the monotonic clock, so that callers decide where time
// comes from and tests can drive it with a fake clock.
#pragma once

#include <cstdint>

namespace velantis {

using MonoTime = std::int64_t;  // microseconds on CLOCK_MONOTONIC

class Stopwatch {
  public:
    // Total := 0, stopped, also when running.
    void clear() noexcept;
    // Begins a running interval when stopped; does nothing when running.
    void start(MonoTime now) noexcept;
    // Adds the running interval to the total and stops; does nothing when stopped.
    void stop(MonoTime now) noexcept;
    // The total plus the running interval, in microseconds.
    [[nodiscard]] std::int64_t elapsed_us(MonoTime now) const noexcept;
    [[nodiscard]] bool running() const noexcept { return running_; }
    // When the running interval began (meaningful while running).
    [[nodiscard]] MonoTime started_at() const noexcept { return started_at_; }

  private:
    bool running_ = false;
    MonoTime started_at_ = 0;
    std::int64_t total_us_ = 0;
};

}  // namespace velantis
