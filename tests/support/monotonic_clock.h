// Moments on CLOCK_MONOTONIC in microseconds: the clock the X server on this
// machine stamps its events with, and the one the program times trials on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace velantis::testing {

using Micros = std::int64_t;

Micros now_us();

// Sleeps until `target` and returns the time then: the kernel's sleep for all but the last fraction
// of a millisecond, a busy wait for the rest, so that a made interval is right to a few µs.
Micros sleep_until_us(Micros target);

inline Micros to_us(std::chrono::microseconds duration) { return duration.count(); }
inline double us_to_ms(Micros us) { return static_cast<double>(us) / 1000.0; }

// Asks `condition` every `pause` until it holds; returns the moment it was seen to hold, or none
// when `timeout` has passed. The condition is asked at least once, also with a zero timeout.
std::optional<Micros> poll_until(const std::function<bool()>& condition, std::chrono::microseconds timeout,
                                 std::chrono::microseconds pause = std::chrono::milliseconds(1));

// Where a time stamped by the X server (32-bit milliseconds of CLOCK_MONOTONIC) begins on this
// process's clock, in µs: the whole millisecond `server_ms` taken nearest to `near_us`.
Micros server_ms_start_us(std::uint32_t server_ms, Micros near_us);

}  // namespace velantis::testing
