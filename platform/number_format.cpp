#include "platform/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace velantis {

double round_to_three_decimals(long double milliseconds) {
    // nearbyint follows the current rounding mode, which is to-nearest-even
    // unless someone changed it; the program never does.
    const long double thousandths = std::nearbyint(milliseconds / 0.001L);
    return static_cast<double>(thousandths * 0.001L);
}

double microseconds_to_milliseconds(std::int64_t microseconds) {
    // A whole count of microseconds is already a multiple of 0.001, so rounding only removes the
    // error of the division: 250500 gives 250.5.
    return round_to_three_decimals(static_cast<long double>(microseconds) / 1000.0L);
}

std::string format_time(double milliseconds) {
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), milliseconds,
                                            std::chars_format::general, 15);
    if (error != std::errc{}) throw std::runtime_error("Cannot format a measured time as text");
    // A negative zero is written as zero.
    if (end - buffer.data() == 2 && buffer[0] == '-' && buffer[1] == '0') return std::string(1, '0');
    return std::string(buffer.data(), end);
}

}  // namespace velantis
