// Number and column formatting shared by the benchmark's and the soak's reports.
#pragma once

#include <string>

namespace velantis::bench {

// The value with a fixed number of decimals.
std::string fixed(double value, int decimals);

// The text right-aligned in a column of `width` characters, or after one space when it is wider.
std::string cell(const std::string& text, int width);

}  // namespace velantis::bench
