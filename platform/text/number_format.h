// Measured times and other figures as numbers and as text. The text never
// depends on the desktop's locale: a point is always the decimal separator.
#pragma once

#include <cstdint>
#include <string>

namespace velantis {

// Milliseconds rounded to three decimals, ties to even.
[[nodiscard]] double round_to_three_decimals(long double milliseconds);

// A stopwatch total in microseconds as milliseconds with three decimals.
[[nodiscard]] double microseconds_to_milliseconds(std::int64_t microseconds);

// General number format with at most 15 significant digits: no trailing zeros,
// no decimal point for whole values, no grouping (253, 250.5, 0).
[[nodiscard]] std::string format_time(double milliseconds);

// Fixed format with exactly `decimals` digits after the point (no point for 0 decimals) and no
// grouping: 59.84 with 1 gives "59.8". The value's exact binary value is rounded to the nearest
// text, an exact tie to the even last digit (0.125 with 2 gives "0.12"); a value that rounds to
// zero has no minus. Throws std::invalid_argument for a value that is not finite and for decimals
// outside 0 to kMaxFixedDecimals.
constexpr int kMaxFixedDecimals = 20;
[[nodiscard]] std::string format_fixed(double value, int decimals);

}  // namespace velantis
