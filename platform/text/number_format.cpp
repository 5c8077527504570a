#include "platform/text/number_format.h"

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

std::string format_fixed(double value, int decimals) {
    if (!std::isfinite(value)) throw std::invalid_argument("Cannot write a number that is not finite");
    if (decimals < 0 || decimals > kMaxFixedDecimals) {
        throw std::invalid_argument("Cannot write a number with " + std::to_string(decimals) + " decimals");
    }
    // The largest double has 309 digits before the point.
    std::array<char, 352> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc{}) throw std::runtime_error("Cannot format a number as text");
    std::string text(buffer.data(), end);
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

}  // namespace velantis
