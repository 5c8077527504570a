/*
 * Turns numbers and texts into the padded pieces from which report tables are built.
 */
#include "bench/report_format.h"

#include <iomanip>
#include <sstream>

namespace velantis::bench {

std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

std::string cell(const std::string& text, int width) {
    // A text exactly as wide as the column also gets a space: "abc" in width 3 becomes " abc".
    return text.size() >= static_cast<std::size_t>(width) ? " " + text
                                                          : std::string(width - text.size(), ' ') + text;
}

}  // namespace velantis::bench
