// Moments and spans of time: microseconds on CLOCK_MONOTONIC.
#pragma once

#include <cstdint>

namespace velantis {

using MonoTime = std::int64_t;

}  // namespace velantis
