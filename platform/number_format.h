// Measured times as numbers and as text. The text never depends on the
// desktop's locale: a point is always the decimal separator.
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

}  // namespace velantis
